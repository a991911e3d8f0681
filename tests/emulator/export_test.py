#!/usr/bin/env python3
"""Exports a synthetic recording, builds the exported example with its own Makefile (ca65,
ld65) and plays the image in a real emulator.

  export_test.py --fixture EXPORT_FIXTURE --emulator mame|mednafen|nestopia --q Q[+Q...]
                 --rate INDEX [--frontend RETRO_FRONTEND --core NESTOPIA_LIBRETRO]

MAME: every byte the DMC fetched (a Lua read tap, R6 followed through the MMC3's registers)
against the tool's own plan, played_sequence(q) as the fixture writes it: the same bytes in the
same order, no more and no fewer; the CPU cycles the playback module took, per call and per
frame, against the figures its header documents; with the wait loop's polling, the audio.
mednafen: the recorded audio against the levels of those bytes, and the time lost to restarts.
nestopia (its libretro core, through retro_frontend): the same, with Nestopia's output model and
slow clock (nestopia.py); the recording plays once, then holds its level.
Several Qs export that many sounds, packed as an image packs them; the example plays each in
turn, and MAME's fetches must be every sound's own played sequence, one after the other (the
audio is checked for one sound: each start sets the level anew).
Prints the figures; exits 1 on a failure.
"""

import argparse
import math
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dmc_audio as dmc  # noqa: E402
from checks import Failure, check, find_program, print_figures, run_case  # noqa: E402,F401
from mame_run import run_mame_script  # noqa: E402
import mednafen_run  # noqa: E402
import nestopia  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "sound"
# The module's documented costs (tonerom_play.s header), CPU cycles from its first instruction
# to its RTS or RTI, the IRQ's 7 entry cycles included: the most each kind of call may take
# (idle: no chunk started, the last chunk's end included), and the most the IRQ takes a frame.
DOCUMENTED_MAX = {"update_idle": 76, "update_restart": 189, "irq_idle": 95, "irq_restart": 208,
                  "playing": 9, "start": 259}
DOCUMENTED_IRQ_PER_FRAME = 303
# A restart late by one output cycle loses 8 periods; on time, the DMC goes on from its buffer
# (mednafen). MAME stops its channel one period after the last fetch and resumes on a period
# boundary: there a restart loses its latency, up to one pass of the example's wait loop and
# the path on to the $4015 write (about 170 cycles, 3.1 periods at rate 15), and up to 1.6
# periods more.
LOST_PERIODS_PER_RESTART = {"mednafen": 1.0, "mame": 5.0}




def export_and_build(args, work):
    """The fixture's export, built by its Makefile; returns the oracle's (index, byte) list."""
    out = os.path.join(work, "export")
    oracle = os.path.join(work, "oracle.txt")
    run = subprocess.run([args.fixture, out, NAME, args.q.replace("+", ","), str(args.rate),
                          oracle],
                         capture_output=True, text=True, timeout=120)
    check(run.returncode == 0, f"export_fixture failed: {run.stderr}")
    find_program("ca65", "cc65")
    flags = ["CA65FLAGS=-D IRQ_ONLY"] if args.irq_only else []
    make = subprocess.run(["make", "-C", out] + flags, capture_output=True, text=True, timeout=120)
    check(make.returncode == 0, f"make of the exported example failed:\n{make.stdout}{make.stderr}")
    played = [tuple(int(v) for v in line.split()) for line in open(oracle)]
    return out, played


ENTRIES = ("update", "irq", "start", "stop", "playing")


def module_addresses(out):
    """(first, last, {entry: address}) of the module's code, from ld65's map and labels of the
    example."""
    text = open(os.path.join(out, "example.map")).read()
    code = re.search(r"^CODE\s+([0-9A-F]{6})\s", text, re.M)
    part = re.search(r"^tonerom_play\.o:\n(?:\s+\S+\s+Offs=.*\n)*?\s+CODE\s+Offs=([0-9A-F]+)\s+"
                     r"Size=([0-9A-F]+)", text, re.M)
    check(code and part, "the map does not show the module's CODE")
    first = int(code.group(1), 16) + int(part.group(1), 16)
    last = first + int(part.group(2), 16) - 1
    labels = dict((name, int(address, 16)) for address, name in
                  re.findall(r"^al ([0-9A-F]+) \.(\w+)$", open(os.path.join(out, "example.lbl")).read(), re.M))
    missing = [name for name in ENTRIES if f"tonerom_{name}" not in labels]
    check(not missing, f"the labels lack {missing}")
    return first, last, {name: labels[f"tonerom_{name}"] for name in ENTRIES}


def play_seconds(played, rate):
    return len(played) * 8 * dmc.period_seconds(rate)


def restarts(played):
    """Chunk starts after the first: a repeated byte or the byte after a neutral one."""
    return sum(1 for a, b in zip(played, played[1:]) if a[0] == b[0] or a[0] < 0)


# ---- MAME: the fetch oracle and the module's cycles --------------------------------------


def check_fetches(played, fetches):
    """fetches: [(R6 bank, address, data)]. Bank file k sits in PRG bank k (example.cfg), so a
    fetch is stream byte 8192 bank + address - $C000, or the neutral byte at $E000."""
    for i, (bank, address, data) in enumerate(fetches):
        check(i < len(played), f"{len(fetches)} bytes fetched, {len(played)} due")
        index = -1 if address == 0xE000 else bank * dmc.WINDOW + address - 0xC000
        want_index, want_data = played[i]
        check((index, data) == (want_index, want_data),
              f"fetch {i}: stream byte {index} ({data:02X}) where {want_index} ({want_data:02X})"
              f" was due")
    check(len(fetches) == len(played), f"{len(fetches)} bytes fetched, {len(played)} due")


def check_costs(lines, played, rate):
    visits = {}
    frames = None
    for line in lines:
        kind, *rest = line.split()
        if kind == "V":
            visits[rest[0]] = [int(v) for v in rest[1:]]
        elif kind == "P":
            frames = [int(v) for v in rest]
    check(frames and frames[0] > 0, "no frame was counted")
    figures = {}
    for kind, (count, low, high, total) in sorted(visits.items()):
        figures[f"cycles_{kind}"] = f"{count} calls, {low}-{high}, mean {total / count:.1f}"
        if kind in DOCUMENTED_MAX:
            check(high <= DOCUMENTED_MAX[kind],
                  f"{kind} took {high} cycles, {DOCUMENTED_MAX[kind]} documented")
    check(restarts(played) == sum(visits.get(f"{k}_restart", [0])[0] for k in ("update", "irq")),
          f"the module started other than the {restarts(played)} chunks after the first")
    count, most, total, irq_most = frames
    # The example asks once a frame whether the recording still plays, and stops asking once
    # tonerom_playing says it has ended; the run goes on a second past the recording's end.
    asked = visits.get("playing", [0])[0]
    check(asked + 30 < count,
          f"tonerom_playing was asked {asked} times in {count} frames: the end was not seen")
    figures["cycles_per_frame"] = f"max {most}, mean {total / count:.1f} over {count} frames"
    figures["cycles_per_frame_irq"] = f"max {irq_most}"
    check(irq_most <= DOCUMENTED_IRQ_PER_FRAME,
          f"the DMC IRQ took {irq_most} cycles in a frame, {DOCUMENTED_IRQ_PER_FRAME} documented")
    return figures


def run_mame(args, played, out, work):
    first, last, entries = module_addresses(out)
    log = os.path.join(work, "fetch.log")
    module_layout = " ".join([str(first), str(last)] + [f"{k}={v}" for k, v in entries.items()])
    env = dict(os.environ, HOME=work, EXPORT_LOG=log, EXPORT_MODULE=module_layout)
    # MAME raises the DMC IRQ some milliseconds late: restarts from the IRQ alone take longer.
    late = 0.01 * restarts(played) if args.irq_only else 0.0
    seconds = math.ceil(play_seconds(played, args.rate) + late + 1.0)
    _, lines = run_mame_script(os.path.join(out, "example.nes"),
                               os.path.join(HERE, "export_watch.lua"), work, env, log, seconds,
                               os.path.join(work, "out.wav"))
    modes = [line for line in lines if line.startswith("M ")]
    check(not modes, f"$8000 written with PRG mode 0: {modes[:3]}")
    fetches = []
    for line in lines:
        if line.startswith("F "):
            bank, address, data = line[2:].split()
            fetches.append((int(bank), int(address, 16), int(data, 16)))
    check_fetches(played, fetches)
    figures = {"fetched": len(fetches), "restarts": restarts(played),
               "module": f"${first:04X}-${last:04X}"}
    figures.update(check_costs(lines, played, args.rate))
    # MAME raises the DMC IRQ late, so restarts from the IRQ alone leave gaps in its audio
    # (the fetches stay right); the wait loop's polling keeps time there.
    if not args.irq_only and "+" not in args.q and play_seconds(played, args.rate) >= 0.3:
        fs, y = dmc.read_wav(os.path.join(work, "out.wav"))
        level_seq = dmc.levels(bytes(d for _, _, d in fetches), order=dmc.MAME_ORDER,
                               lead_in=[0] * 7)
        figures.update(check_audio(dmc.MAME, level_seq, played, args.rate, fs, y,
                                   LOST_PERIODS_PER_RESTART["mame"]))
    return figures


# ---- mednafen: the audio ---------------------------------------------------------------------


def lag_of(stage, level_seq, period, fs, y, start, seg, lags):
    x = stage.expected(level_seq, period, fs, 0.0, start, seg)
    return dmc.peak(dmc.correlate(x, y, start, lags))


def analyse_audio(stage, level_seq, played, rate, fs, y):
    """Follows the expected levels through the recording in stretches of 20 ms; the shift of
    the last stretch against the first is the time restarts lost."""
    period = dmc.period_seconds(rate)
    seg = int(0.02 * fs)
    first = int(0.06 * fs)  # past the high-pass's answer to the first level write
    factor = 8
    x = stage.expected(level_seq, period, fs, 0.0, first, seg)
    coarse = dmc.correlate(dmc.decimate(x, factor), dmc.decimate(y[:int(1.5 * fs)], factor),
                           first // factor, range(0, int(1.2 * fs) // factor))
    lag, score = dmc.peak(coarse)
    check(lag is not None and score > 0.5, f"the recording does not show the start ({score:.2f})")
    lag, _ = lag_of(stage, level_seq, period, fs, y, first, seg,
                    range(round(lag * factor) - 2 * factor, round(lag * factor) + 2 * factor + 1))
    last = int((len(level_seq) * period - 0.03) * fs)
    count = max(2, min(120, (last - first) // seg))
    slack = int(8 * period * fs) + 4
    lags, worst = [], 1.0
    for i in range(count):
        j = first + (last - first) * i // (count - 1)
        found, score = lag_of(stage, level_seq, period, fs, y, j, seg,
                              range(int(lag) - slack, int(lag) + slack + 1))
        check(found is not None and score > 0.8,
              f"at {j / fs:.3f} s the recording does not follow the levels (r² {score:.3f})")
        check(found > lag - 2.0, f"at {j / fs:.3f} s the recording runs early")
        worst = min(worst, score)
        lags.append(found)
        lag = found
    lost = (lags[-1] - lags[0]) / fs
    return {"start_s": lags[0] / fs, "lost_ms": lost * 1000, "worst_r2": worst,
            "segments": count, "lost_periods_per_restart": lost / period / max(1, restarts(played))}


def run_mednafen(args, played, out, work):
    mednafen = find_program("mednafen", "mednafen")
    seconds = math.ceil(play_seconds(played, args.rate) + 1.5)
    wav = mednafen_run.record(mednafen, os.path.join(out, "example.nes"), seconds, work, check)
    fs, y = dmc.read_wav(wav)
    level_seq = dmc.levels(bytes(b for _, b in played))
    return check_audio(dmc.MEDNAFEN, level_seq, played, args.rate, fs, y,
                       LOST_PERIODS_PER_RESTART["mednafen"])


def check_audio(stage, level_seq, played, rate, fs, y, lost_periods_per_restart):
    figures = analyse_audio(stage, level_seq, played, rate, fs, y)
    period_ms = dmc.period_seconds(rate) * 1000
    error_ms = 1000 / 48000 + 0.5e-3 * play_seconds(played, rate)
    allowed = lost_periods_per_restart * restarts(played) * period_ms + error_ms
    check(figures["lost_ms"] <= allowed,
          f"{figures['lost_ms']:.3f} ms lost to restarts, {allowed:.3f} allowed")
    check(figures["lost_ms"] >= -error_ms, f"played {-figures['lost_ms']:.3f} ms short")
    return figures


def run_nestopia(args, played, out, work):
    return nestopia.run_export(args, played, out, work, sys.modules[__name__])


RUNNERS = {"mame": run_mame, "mednafen": run_mednafen, "nestopia": run_nestopia}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--emulator", choices=sorted(RUNNERS), required=True)
    parser.add_argument("--q", required=True, help="Q, or Qs joined by + for several sounds")
    parser.add_argument("--rate", type=int, required=True, help="DMC rate index")
    parser.add_argument("--irq-only", action="store_true",
                        help="build the example without tonerom_update in its wait loop")
    nestopia.add_program_arguments(parser)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix=f"tonerom-export-{args.emulator}-")

    def case():
        out, played = export_and_build(args, work)
        print(f"export: Q {args.q}, rate index {args.rate}, {len(played)} bytes to play, "
              f"{play_seconds(played, args.rate):.3f} s")
        print_figures(RUNNERS[args.emulator](args, played, out, work))

    return run_case(work, case)


if __name__ == "__main__":
    sys.exit(main())
