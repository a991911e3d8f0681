#!/usr/bin/env python3
"""A .dmc made by tonerom --dmc, played as a game engine plays a sample: a test ROM of our own
(sample/engine.s, NROM) writes $4010-$4013 once from the start level and starts the DMC; MAME
logs every byte the DMC fetches. The fetches must be the file's bytes, once each, in order, and
the file must end on its start level.

  sample_test.py --tool TONEROM --ca65 CA65 --ld65 LD65 --seconds S --start-level N
                 [--rate HZ|fit]
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dmc_audio as dmc  # noqa: E402
from checks import check, print_figures, run_case  # noqa: E402
from mame_run import run_mame_script  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def write_recording(path, seconds):
    """A drum-like hit: a falling 150 Hz to 50 Hz tone with a crack of noise, 44.1 kHz mono."""
    rate = 44100
    frames = []
    phase, noise = 0.0, 12345
    for k in range(int(seconds * rate)):
        t = k / rate
        phase += 2 * math.pi * (50 + 100 * math.exp(-20 * t)) / rate
        noise = (noise * 1103515245 + 12345) % 2**31
        crack = (noise / 2**30 - 1) * math.exp(-60 * t)
        value = 0.6 * math.exp(-4 * t) * math.sin(phase) + 0.3 * crack
        frames.append(int(max(-1, min(1, value)) * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(v.to_bytes(2, "little", signed=True) for v in frames))


def last_level(data, level):
    for byte in data:
        for bit in range(8):
            if byte >> bit & 1:
                level += 2 if level <= 125 else 0
            else:
                level -= 2 if level >= 2 else 0
    return level


def rate_index(summary):
    return int(summary.split(": rate ", 1)[1].split(" ", 1)[0])


def case(args, work):
    write_recording(os.path.join(work, "hit.wav"), args.seconds)
    made = subprocess.run([args.tool, "--dmc", "--rate", args.rate, "--start-level",
                           str(args.start_level), "hit.wav"],
                          cwd=work, capture_output=True, text=True)
    check(made.returncode == 0, f"tonerom --dmc failed: {made.stderr}")
    print(f"  {made.stdout.strip()}")
    data = open(os.path.join(work, "hit.dmc"), "rb").read()
    check(len(data) % 16 == 1 and len(data) <= 4081, f"a sample of {len(data)} bytes")
    check(last_level(data, args.start_level) == args.start_level,
          f"the sample ends on level {last_level(data, args.start_level)}")
    os.rename(os.path.join(work, "hit.dmc"), os.path.join(work, "sample.dmc"))
    index = rate_index(made.stdout)
    defines = ["-D", f"RATE={index}", "-D", f"LEVEL={args.start_level}",
               "-D", f"UNITS={(len(data) - 1) // 16}"]
    subprocess.run([args.ca65, *defines, "--bin-include-dir", work, "-o",
                    os.path.join(work, "engine.o"), os.path.join(HERE, "sample", "engine.s")],
                   check=True)
    subprocess.run([args.ld65, "-C", os.path.join(HERE, "sample", "engine.cfg"), "-o",
                    os.path.join(work, "engine.nes"), os.path.join(work, "engine.o")], check=True)
    # Long enough to play the sample twice over: a second start would show.
    seconds = 2 * len(data) * 8 * dmc.PERIODS[index] / dmc.CPU_HZ + 1.5
    log = os.path.join(work, "fetch.log")
    _, lines = run_mame_script(os.path.join(work, "engine.nes"),
                               os.path.join(HERE, "sample", "watch.lua"), work,
                               dict(os.environ, HOME=work, TONEROM_LOG=log), log, seconds)
    fetches = [line.split()[1:] for line in lines if line.startswith("F ")]
    addresses = [int(a, 16) for a, _ in fetches]
    fetched = bytes(int(d, 16) for _, d in fetches)
    check(addresses == list(range(0xC000, 0xC000 + len(data))),
          f"{len(addresses)} fetches, not the {len(data)} addresses from $C000 once each in order"
          f" (first {addresses[:3]}, last {addresses[-3:]})")
    check(fetched == data, "the fetched bytes are not the file's")
    print_figures({"bytes": len(data), "rate_index": index, "fetches": len(fetches)})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--ca65", required=True)
    parser.add_argument("--ld65", required=True)
    parser.add_argument("--seconds", type=float, required=True)
    parser.add_argument("--start-level", type=int, required=True)
    parser.add_argument("--rate", default="33143.9")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tonerom-sample-")
    return run_case(work, lambda: case(args, work))


if __name__ == "__main__":
    sys.exit(main())
