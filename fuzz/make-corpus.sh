#!/usr/bin/env bash
# Makes the seed corpus (needs sox, opusenc and python3): real WAV headers as sox writes them,
# each followed by 10 ms of a tone, for every accepted rate, the rates that warn, one that is
# refused, stereo and 16-bit; short files in every format of the hifi reader, for the whole run
# and, more of them, for the reader alone; and for the image target, a few inputs that pick each
# template source and stream-length range.
set -euo pipefail
cd "$(dirname "$0")/corpus"
mkdir -p audio reader
rm -f input/* image/* audio/* reader/*
for rate in 8000 11025 12000 16000 22050 24000 32000 37800 44100 48000 22000; do
    sox -n -r "$rate" -b 8 -c 1 "input/mono8-$rate.wav" synth 0.01 sine 440
done
sox -n -r 22050 -b 8 -c 2 input/stereo8-22050.wav synth 0.01 sine 440
sox -n -r 16000 -b 16 -c 1 input/mono16-16000.wav synth 0.01 sine 440
sox -n -r 8000 -b 8 -c 1 input/silence8-8000.wav trim 0 0.005
# Audio inputs: a few milliseconds in each container and depth the hifi reader takes.
sox -n -r 8000 -b 16 -c 2 audio/stereo16.wav synth 0.01 sine 440
sox -n -r 22050 -b 24 -c 1 audio/extensible24.wav synth 0.01 sine 440
sox -n -r 11025 -b 32 -e floating-point -c 1 audio/float.wav synth 0.01 sine 440
sox -n -r 8000 -b 16 -c 1 audio/tone.aiff synth 0.02 sine 440
sox -n -r 8000 -b 16 -c 1 audio/tone.flac synth 0.05 sine 440
sox -n -r 8000 -c 1 audio/tone.ogg synth 0.05 sine 440
sox -n -r 8000 -c 1 audio/tone.mp3 synth 0.05 sine 440
sox -n -r 48000 -b 16 -c 1 audio/opus-source.wav synth 0.05 sine 440
opusenc --quiet audio/opus-source.wav audio/tone.opus && rm audio/opus-source.wav
# Reader inputs: every container and encoding the reader takes, the fewest frames it reads,
# with the same dither on every run (-R). MPEG audio: CBR without a header, VBR with LAME's,
# Layer II, one behind an ID3v2 tag; WAV as a pipe's writer leaves it, with sizes or with none,
# and as RF64.
tone() { sox -R -n "$@" synth "${duration:-0.01}" sine 440; }
tone -r 8000 -b 8 -c 1 reader/u8.wav
tone -r 8000 -b 16 -c 2 reader/s16.wav
duration=0.005 tone -r 22050 -b 24 -c 1 reader/ext24.wav
tone -r 8000 -b 32 -e floating-point -c 1 reader/f32.wav
tone -r 8000 -e u-law -c 1 reader/ulaw.wav
duration=0.02 tone -r 8000 -b 4 -e ima-adpcm -c 1 reader/ima.wav
for suffix in aiff aifc au caf w64; do tone -r 8000 -b 16 -c 1 "reader/tone.$suffix"; done
duration=0.02 tone -r 8000 -b 16 -c 1 reader/tone.flac
duration=0.02 tone -r 8000 -c 1 reader/tone.ogg
duration=0.05 tone -r 8000 -c 1 reader/cbr.mp3
duration=0.05 tone -r 8000 -c 1 -C -2 reader/vbr.mp3
duration=0.3 tone -r 16000 -c 1 reader/tone.mp2
duration=0.02 tone -r 48000 -b 16 -c 1 reader/opus-source.wav
opusenc --quiet reader/opus-source.wav reader/tone.opus && rm reader/opus-source.wav
tone -r 8000 -b 16 -c 1 -t wav - >reader/piped.wav 2>/dev/null
python3 - <<'PY'
import struct
piped = bytearray(open("reader/piped.wav", "rb").read())
data = piped.find(b"data")
piped[4:8] = piped[data + 4:data + 8] = bytes(4)
open("reader/nosizes.wav", "wb").write(piped)
wav = open("reader/s16.wav", "rb").read()
at = wav.find(b"fmt ")
fmt = wav[at:at + 8 + struct.unpack("<I", wav[at + 4:at + 8])[0]]
at = wav.find(b"data")
samples = wav[at + 8:at + 8 + struct.unpack("<I", wav[at + 4:at + 8])[0]]
ds64 = b"ds64" + struct.pack("<IQQQI", 28, 4 + 36 + len(fmt) + 8 + len(samples), len(samples),
                             len(samples) // 4, 0)
body = b"WAVE" + ds64 + fmt + b"data" + b"\xff" * 4 + samples
open("reader/rf64.wav", "wb").write(b"RF64" + b"\xff" * 4 + body)
mp3 = open("reader/cbr.mp3", "rb").read()
open("reader/tagged.mp3", "wb").write(b"ID3\x03\0\0\0\0\0\x0a" + bytes(10) + mp3)
PY
# Image inputs: flags, stream length (3 bytes), template length (2), high, low, rate, variant
# (board, plan flag, named template, title length), the CHR byte (MMC5 or MMC3, CHR length),
# content.
seed() { printf "$2" >"image/$1"; }
seed file-small '\x05\x00\x13\x88\x00\x64\x01\x02\x0d\x00\x00\xea\xea\x4c\x00\xe0'
seed builtin-edge '\x16\x00\x00\x05\x10\x00\xfb\xff\x0f\x00\x00\xa9\x00\x8d'
seed none '\x00\x00\x01\x00\x00\x10\x00\x00\x06\x00\x00'
seed file-large '\x0d\x1f\xc0\x00\x00\x05\x00\x00\x0f\x00\x00\x55\xaa'
seed short-template '\x01\x00\x00\x10\x00\x03\x00\x00\x00\x00\x00\x01\x02\x03'
seed mmc3-titled '\x02\x00\x40\x00\x01\x00\x00\x04\x0f\x4b\x00\x62\x65\x6c\x6c\x20\x74\x6f\x6c\x6c\x21'
seed named-template '\x01\x00\x20\x00\x01\x2c\x00\x02\x0d\x06\x00\xea\xea\x4c\x00\xe0'
seed mmc5-large '\x2a\x0b\x00\x00\x01\x00\x3f\x00\x8f\x01\x81\x55\xaa'
# Rate bit 7: the stream as a PCM image's levels, at a rate from high and low.
seed pcm-short '\x02\x00\x40\x00\x01\x00\x10\x20\x85\x01\x00\x40\x41\xc2\x43'
seed pcm-banks '\x2a\x07\xc0\x00\x01\x00\x5d\xc0\xff\x01\x00\x40\x3f\x41\x3e'
