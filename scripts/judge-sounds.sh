#!/usr/bin/env bash
# Makes two sets of recordings, one the judgement of speech was tuned on and one it is judged by,
# and prints how the hifi encoder judges each file (speech or music) and how many it gets right.
# Tuned on: espeak-ng sentences and words, telephone-band words (300-3,400 Hz at 8 kHz, the
# pauses cut), synthetic bells, a few of Hydrogen's hits, the freedesktop theme's sounds and
# four General MIDI instruments. Judged by: flite's voices, other espeak-ng voices on a
# telephone, ALSA's and the freedesktop theme's spoken channel names, every other Hydrogen hit,
# the rest of the freedesktop and Oxygen themes, 25 General MIDI instruments played by timidity,
# Neverball's tracks and Asterisk's hold music. Names start s_ (speech) or m_ (music).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${build_packages[@]}" "${fidelity_material[@]}" "${judgement_material[@]}"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target tonerom_bench_fidelity >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tune" "$work/judge" "$work/made"
made=$work/made
f32() { sox "$1" -t f32 -c 1 "$2" rate -v 33143.9 2>/dev/null; }
telephone() { # IN OUT
    sox "$1" -r 8000 -b 16 "$made/tel.wav" sinc 300-3400 silence 1 0.005 0.5% reverse \
        silence 1 0.005 0.5% reverse 2>/dev/null
    f32 "$made/tel.wav" "$2"
}
midi() { # SET NAME PROGRAM NOTE[,NOTE...] SECONDS [REPEATS]: one instrument of timgm6mb
    python3 - "$made/m.mid" "$3" "$4" "$5" "${6:-1}" <<'PY'
import struct, sys
out, program, notes, seconds, repeats = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), int(sys.argv[5])
def vlq(n):
    b = [n & 0x7F]
    n >>= 7
    while n:
        b.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(b)
ticks = int(seconds * 960)  # 480 a beat at 120 beats a minute
events = vlq(0) + bytes([0xC0, program])
for _ in range(repeats):
    for note in notes.split(','):
        events += vlq(0) + bytes([0x90, int(note), 100]) + vlq(ticks) + bytes([0x80, int(note), 0])
events += vlq(480) + b'\xff\x2f\x00'
track = b'MTrk' + struct.pack('>I', len(events)) + events
open(out, 'wb').write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480) + track)
PY
    timidity -c /etc/timidity/timgm6mb.cfg -Ow -o "$made/m.wav" "$made/m.mid" >/dev/null 2>&1
    f32 "$made/m.wav" "$work/$1/m_gm_$2.f32"
}
kit=/usr/share/hydrogen/data/drumkits
theme=/usr/share/sounds/freedesktop/stereo
tuned_hits="Cowbell-Hard Bell-Hard Ride-Hard Crash-Hard HatOpen-Hard Kick-Hard Snare-Hard"
tuned_theme="bell complete dialog-information message phone-incoming-call service-login"

# The set the rules were tuned on.
for v in en en+f3 en-us+m3 de fr es; do
    espeak-ng -v "$v" -w "$made/e.wav" 'The quick brown fox jumps over the lazy dog. Every sound has its shape.'
    f32 "$made/e.wav" "$work/tune/s_sentence_$v.f32"
done
espeak-ng -v en-us+m7 -s 150 -w "$made/e.wav" \
    "Press the button on the controller to hear this message again, then wait."
f32 "$made/e.wav" "$work/tune/s_button_sentence.f32"
f32 /usr/share/sounds/alsa/Front_Center.wav "$work/tune/s_Front_Center.f32"
for v in en en-us en+f3 de; do
    for w in hello goodbye yes no "thank you" operator; do
        for s in 80 160; do
            espeak-ng -v "$v" -s "$s" -w "$made/e.wav" "$w"
            telephone "$made/e.wav" "$work/tune/s_telephone_${v}_${w// /_}_$s.f32"
        done
    done
done
for w in go fire ready yes hello; do
    espeak-ng -v en -w "$made/e.wav" "$w"
    f32 "$made/e.wav" "$work/tune/s_word_$w.f32"
done
for p in 700 900 1200; do
    for d in 1.5 2.5; do
        sox -n -r 48000 -b 24 "$made/b.wav" synth "$d" sine "$p" sine "$((p * 24 / 10))" \
            sine "$((p * 39 / 10))" sine "$((p * 54 / 10))" remix - fade l 0.001 "$d" "$d" norm -1
        f32 "$made/b.wav" "$work/tune/m_bell_${p}_$d.f32"
    done
done
for f in $tuned_hits; do f32 "$kit/GMRockKit/$f.wav" "$work/tune/m_kit_$f.f32"; done
for f in $tuned_theme; do f32 "$theme/$f.oga" "$work/tune/m_theme_$f.f32"; done
midi tune agogo 113 72 2
midi tune tubular 14 64 3
midi tune glockenspiel 9 84 1.5 2
midi tune flute 73 72 2

# The set it is judged by.
for v in kal awb rms slt; do
    flite -voice "$v" -t "Please hold while we connect your call." -o "$made/f.wav"
    f32 "$made/f.wav" "$work/judge/s_flite_sentence_$v.f32"
    for w in hello goodbye help cancel seven "please hold" menu; do
        flite -voice "$v" -t "$w" -o "$made/f.wav"
        f32 "$made/f.wav" "$work/judge/s_flite_${v}_${w// /_}.f32"
        telephone "$made/f.wav" "$work/judge/s_telephone_flite_${v}_${w// /_}.f32"
    done
done
for v in en-gb-x-rp it pt nl pl en+f2 en+m5 en-us+m7; do
    for w in hello goodbye help seven menu; do
        espeak-ng -v "$v" -s 120 -w "$made/e.wav" "$w"
        telephone "$made/e.wav" "$work/judge/s_telephone_${v}_$w.f32"
    done
    espeak-ng -v "$v" -w "$made/e.wav" "Your call is important to us. Please stay on the line."
    f32 "$made/e.wav" "$work/judge/s_sentence_$v.f32"
    telephone "$made/e.wav" "$work/judge/s_telephone_sentence_$v.f32"
done
for f in /usr/share/sounds/alsa/{Front_Left,Front_Right,Rear_Center,Rear_Left,Rear_Right,Side_Left,Side_Right}.wav \
    "$theme"/audio-channel-*.oga; do
    n=$(basename "${f%.*}")
    f32 "$f" "$work/judge/s_spoken_$n.f32"
done
for f in "$kit"/*/*.wav "$kit"/*/*.flac; do
    n=$(basename "${f%.*}")
    case " $tuned_hits " in *" $n "*) continue ;; esac
    f32 "$f" "$work/judge/m_kit_$n.f32"
done
for f in "$theme"/*.oga; do
    n=$(basename "$f" .oga)
    case " $tuned_theme " in *" $n "*) continue ;; esac
    case $n in audio-channel-*) continue ;; esac
    f32 "$f" "$work/judge/m_theme_$n.f32"
done
for f in /usr/share/sounds/Oxygen-*.ogg; do f32 "$f" "$work/judge/m_oxygen_$(basename "$f" .ogg).f32"; done
for notes in "112 84 2" "113 60 2.5" "113 79 1.5" "14 72 4" "9 96 2" "11 72 3" "12 60 1.5" \
    "13 72 2" "108 72 2" "114 64 2" "8 84 2" "10 84 2" "0 60 3" "46 60 3" "15 60 2" "47 48 1" \
    "117 50 1.5" "0 48,52,55,60 1" "40 67 3" "71 60 2" "56 72 2" "19 60 3" "24 52,55,59,64 0.6 2" \
    "105 60 2" "106 64 1.5"; do
    # shellcheck disable=SC2086 # the words are the instrument's arguments
    set -- $notes
    midi judge "${1}_${2//,/-}" "$@"
done
for t in /usr/share/games/neverball/bgm/*.ogg; do
    for from in 10 40; do
        sox "$t" "$made/n.wav" trim "$from" 8 2>/dev/null &&
            f32 "$made/n.wav" "$work/judge/m_neverball_$(basename "$t" .ogg)_$from.f32"
    done
done
for t in /usr/share/asterisk/moh/*.wav; do
    sox "$t" "$made/n.wav" trim 20 8 2>/dev/null &&
        f32 "$made/n.wav" "$work/judge/m_hold_$(basename "$t" .wav).f32"
done
build-bench/bench/tonerom_bench_fidelity --judge "$work/tune" "$work/judge"
