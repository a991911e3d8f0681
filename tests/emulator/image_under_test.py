"""The image under test: a WAV made here (synthesised, the bundled sample, or a song, a tone or a
voice for the hifi run), turned into an image by the tool, rebuilt by make_image when asked, and
checked against the built player and the options asked for."""

import math
import os
import random
import shutil
import struct
import subprocess

import dmc_audio as dmc
from checks import check, find_program
from hifi_modes import HIFI_TONE_HZ, hifi

# Stream lengths (bytes) at which the tool moves to the next PRG size, in 16 KiB banks.
PRG_SIZE_FROM = {2: 1, 4: 16385, 8: 49153, 16: 114689, 32: 245761, 64: 507905}
WAV_HEADER = 44
TOOL_SKIPS = 58  # the tool takes samples from file position 59 on
MAPPER_OF = {"mapper17": "17", "mmc3": "4", "mmc5": "5"}  # the hifi run's --mapper for a board


def synthesise_wav(path, rate, samples, seed):
    """8-bit mono: a random walk with tones changing every 0.1 s. Its slopes reach a few steps
    per sample, so the delta stream follows it rather than idling, and no stretch repeats."""
    rnd = random.Random(seed)
    data = bytearray(samples)
    v, f = 128.0, 300.0
    for i in range(samples):
        if i % (rate // 10) == 0:
            f = rnd.uniform(150, 900)
        v += (128 - v) * 0.01 + rnd.gauss(0, 3.0)
        s = v + 30 * math.sin(2 * math.pi * f * i / rate)
        data[i] = max(0, min(255, int(round(s))))
    header = (b"RIFF" + struct.pack("<I", 36 + samples) + b"WAVEfmt "
              + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate, 1, 8)
              + b"data" + struct.pack("<I", samples))
    with open(path, "wb") as out:
        out.write(header + data)


def samples_for_banks(banks):
    """A sample count whose stream (one byte per 8 samples) just passes into that PRG size."""
    stream = PRG_SIZE_FROM[banks] + 4096 if banks > 2 else 6000
    return stream * 8 + TOOL_SKIPS - WAV_HEADER


def samples_for_q(q):
    """A sample count for which the tool's sample-length value is q: the file is
    59 + 128 q + 64 bytes long."""
    return 59 + 128 * q + 64 - WAV_HEADER


def make_image(args, work):
    """Runs the tool in a folder without "tonerom.dat", so the image carries its built-in
    player, which must be the built player file, byte for byte."""
    command = [args.tool, "input"]
    if args.sample:
        shutil.copy(args.sample, os.path.join(work, "input.wav"))
    elif args.hifi_song:
        # 8-bit mono at 44.1 kHz, which the hifi run takes as it takes any file.
        synthesise_wav(os.path.join(work, "input.wav"), 44100, int(args.hifi_song * 44100),
                       seed=44100)
        command = [args.tool, "--hifi", "-q", "--mapper", MAPPER_OF[args.board], "input.wav"]
    elif hifi(args):
        if args.hifi_tone:
            make = ["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", "input.wav", "synth",
                    str(args.hifi_tone), "sine", str(HIFI_TONE_HZ), "vol", "0.5"]
        else:
            make = [find_program("espeak-ng", "espeak-ng"), "-w", "input.wav", args.hifi_voice]
        made = subprocess.run(make, cwd=work, capture_output=True)
        check(made.returncode == 0, f"{make[0]} failed: {made.stderr[-500:]!r}")
        mapper = MAPPER_OF[args.board]
        command = [args.tool, "--hifi", "-q", "--mapper", mapper, "input.wav"]
    else:
        samples = (samples_for_banks(args.banks) if args.banks
                   else samples_for_q(args.q) if args.q is not None
                   else int(args.seconds * args.rate))
        synthesise_wav(os.path.join(work, "input.wav"), args.rate, samples, seed=args.rate)
    run = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=300)
    check(run.returncode == 0, f"tonerom failed ({run.returncode}): {run.stdout[-500:]!r}")
    path = os.path.join(work, "input.nes")
    check(os.path.exists(path), "tonerom made no image")
    check(not os.path.exists(os.path.join(work, "tonerom.dat")), "tonerom created tonerom.dat")
    img = dmc.Image(path)
    if hifi(args):
        check(img.board == args.board, f"the hifi run wrote a {img.board} image")
    elif args.maker:
        remake = [args.maker, "input", str(img.q), str(img.rate_index), args.board, args.plan]
        run = subprocess.run(remake + ([args.title] if args.title is not None else []), cwd=work,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        check(run.returncode == 0, f"make_image failed ({run.returncode}): {run.stderr[-500:]!r}")
        img = dmc.Image(path)
        check(img.board == args.board, f"make_image wrote a {img.board} image")
        check(img.fixed_plan == (args.plan == "fixed"), "the plan flag is not as asked")
    player = open(args.player, "rb").read()
    body, vectors = player[:-6], player[-6:]
    last = img.last_bank * dmc.WINDOW
    check(img.prg[:len(body)] == body and img.prg[last:last + len(body)] == body,
          "the image does not hold the built player at PRG 0 and in its last bank")
    check(img.prg[-6:] == vectors, "the image's vectors are not the player's")
    if args.banks:
        check(img.banks16 == args.banks, f"image has {img.banks16} banks of 16 KiB, not {args.banks}")
    if args.rate:
        check(img.rate_index == dmc.RATE_INDEX[args.rate], f"rate index {img.rate_index}")
    if args.q is not None:
        check(img.q == args.q, f"the image's Q is {img.q}, not {args.q}")
    check(img.fixed_plan == (hifi(args) or args.plan == "fixed"),
          "the fixed-plan bit is not the run's")
    return img


def play_seconds(img):
    return img.stream_length * 8 * dmc.period_seconds(img.rate_index)
