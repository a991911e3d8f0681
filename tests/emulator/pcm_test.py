#!/usr/bin/env python3
"""The --pcm image in real emulators: the tool makes it from a recording sox or espeak-ng makes,
and the emulator plays it.

  pcm_test.py --emulator mame|mednafen|nestopia --tool TONEROM --material voice|song|drum|tone
              [--rate HZ] [--seconds S] [--mapper 4|5|auto] [--board mmc3|mmc5] [--press-a]
              [--frontend F --core C]

MAME: a write tap on $4011 and $4015 (pcm_watch.lua) gives every level written and the CPU
cycle it was written on. After the rise from 0 to the rest level, the writes must be BASE.pcm's
bytes in order, then the rest level once more; every period must be the rate's within 2 cycles,
and no sample's time may stray 2 cycles from its place (floor(i x 1,789,773 / HZ)) over the
whole recording; $4015 must never turn the DMC on. The screen while the levels play shows the
title, the length, "PCM" and the rate, and at the end "PRESS A TO PLAY AGAIN"; with --press-a, A
plays the levels again, the same writes at the same periods. The preview must be the tapped
playback as the console outputs it, and MAME's recording must follow it.
mednafen, Nestopia: the recording against the levels of BASE.pcm through each emulator's output
stage (its DAC curve and high-pass), one gain over the whole play: the SNR must pass a floor.
With --board, the summary must name that board (the one --mapper asks for or auto chooses).
Prints the figures; exits 1 on a failure.
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dmc_audio as dmc  # noqa: E402
from checks import Failure, check, find_emulator, find_program, print_figures, run_case  # noqa: E402,F401
from mame_run import run_mame_script  # noqa: E402
import mednafen_run  # noqa: E402
import nestopia  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REST = 64  # the level the player holds before and after the levels
STATUS_ROW, TITLE_ROW = 20, 4
BAND_HZ = 5000  # the recordings are compared below this
# MAME's output is the mixer's curve, d / (1 + d x 100 / 22638), and no filter.
MAME_STAGE = dmc.OutputStage("mame", dmc.HARDWARE_ORDER, 100 / 22638, 0.0, 0.0)
# The whole-play SNR below BAND_HZ each emulator must reach (measured on the voice: MAME 45 dB;
# mednafen 17 and Nestopia 26, their filters and curve modelled loosely).
SNR_FLOOR_DB = {"mame": 35.0, "mednafen": 12.0, "nestopia": 12.0}

MATERIALS = {
    "voice": "cp /usr/share/sounds/alsa/Front_Center.wav {out}",
    "song": "sox -n -r 44100 -c 2 -b 16 {out} synth {s} pl G2 pl B2 pl D3 pl G3 pl D4 "
            "delay 0 .05 .1 .15 .2 tremolo 3 40 fade 0 {s} .1 norm -1",
    "drum": "sox -n -r 44100 -b 16 {out} synth 0.25 noise lowpass 6000 fade 0 0.25 0.24 "
            "synth 0.25 sine mix 180-60 repeat {r} norm -1",
    "tone": "sox -n -r 48000 -b 16 {out} synth {s} sine 440 fade 0.02 {s} 0.02 gain -3",
}


def make_recording(args, work):
    out = os.path.join(work, "input.wav")
    seconds = args.seconds or 1.5
    command = MATERIALS[args.material].format(out=out, s=seconds, r=max(0, round(seconds / 0.25) - 1))
    subprocess.run(command, shell=True, check=True, cwd=work)
    return out


def convert(args, work, recording):
    cmd = [args.tool, "--hifi", "--pcm", "-o", os.path.join(work, "out"), "--preview",
           os.path.join(work, "preview.wav"), "--title", args.material]
    if args.rate:
        cmd += ["-r", str(args.rate)]
    if args.mapper:
        cmd += ["--mapper", args.mapper]
    run = subprocess.run(cmd + [recording], capture_output=True, text=True, timeout=300)
    check(run.returncode == 0, f"tonerom exited with {run.returncode}: {run.stderr}")
    if args.board:
        name = {"mmc3": "MMC3 (mapper 4)", "mmc5": "MMC5 (mapper 5)"}[args.board]
        check(f"16 KiB, {name}\n" in run.stdout, f"the image is not {name}:\n{run.stdout}")
    rate = next(line for line in run.stdout.splitlines() if line.startswith("PCM:"))
    hz = float(rate.split()[1])
    pcm = open(os.path.join(work, "out.pcm"), "rb").read()
    return hz, pcm


def levels_of(pcm):
    return [b & 0x7F for b in pcm]


# ---- MAME ------------------------------------------------------------------------------------


def read_log(lines):
    writes, enables, playing, end, presses = [], [], [], [], []
    for line in lines:
        kind, *rest = line.split(" ", 1)
        if kind == "L":
            cycle, value = rest[0].split()
            writes.append((int(cycle), int(value)))
        elif kind == "C":
            cycle, value = rest[0].split()
            enables.append((int(cycle), int(value)))
        elif kind == "P":
            playing.append(rest[0][3:])
        elif kind == "S":
            end.append(rest[0][3:])
        elif kind == "A":
            presses.append(len(writes))
    return writes, enables, playing, end, presses


def check_play(writes, pcm, hz, ramp):
    """One play's writes: the rise (when `ramp`), the levels, the rest level; returns the
    figures of its timing."""
    levels = levels_of(pcm)
    rise = list(range(REST + 1)) if ramp else []
    wanted = rise + list(pcm) + [REST]
    got = [v for _, v in writes]
    check(len(got) == len(wanted), f"{len(got)} writes to $4011, not {len(wanted)}")
    first_wrong = next((i for i, (a, b) in enumerate(zip(got, wanted)) if a != b), None)
    check(first_wrong is None, f"write {first_wrong} to $4011 was {got[first_wrong] if first_wrong is not None else 0}, "
                               f"not {wanted[first_wrong] if first_wrong is not None else 0}")
    played = writes[len(rise):]
    period = dmc.CPU_HZ / hz
    start = played[0][0]
    worst_period = worst_place = 0.0
    for i, ((a, _), (b, _)) in enumerate(zip(played, played[1:])):
        worst_period = max(worst_period, abs(b - a - period))
        worst_place = max(worst_place, abs(b - start - (i + 1) * period))
    check(worst_period <= 2, f"a period strays {worst_period:.2f} cycles from {period:.3f}")
    check(worst_place <= 2, f"a sample strays {worst_place:.2f} cycles from its place")
    return {"levels": len(levels), "worst_period_error_cycles": worst_period,
            "worst_place_error_cycles": worst_place}


def check_screen(rows, title, hz, tenths, status):
    check(rows, f"the screen was not read while {status!r} should show")
    check(rows[TITLE_ROW].strip() == title.upper(), f"the title row shows {rows[TITLE_ROW]!r}")
    text = "\n".join(rows)
    for wanted in (f"{tenths // 10}.{tenths % 10} SECONDS", status):
        check(wanted in text, f"the screen lacks {wanted!r}:\n{text}")
    rate = [row.split() for row in rows if row.split()[:1] == ["PCM"]]
    check(rate == [["PCM", str(round(hz)), "HZ"]], f"the rate line is {rate}, not PCM {round(hz)} HZ")


def tapped_output(levels, hz, work):
    """The tapped levels as the console outputs them at 48 kHz, made as the preview is: the
    mixer's curve about the rest level, resampled by sox."""
    rest = 159.79 / (100 + 22638 / REST)
    raw = os.path.join(work, "tapped.f32")
    with open(raw, "wb") as out:
        import array
        values = array.array("f", [((159.79 / (100 + 22638 / l)) if l else 0.0) / rest - 1
                                   for l in levels])
        values.tofile(out)
    wav = os.path.join(work, "tapped.wav")
    subprocess.run(["sox", "-t", "f32", "-r", str(hz), "-c", "1", raw, "-b", "16", wav, "rate",
                    "-v", "48000"], check=True)
    return dmc.read_wav(wav)[1]


def lowpass(x, hz, fs, poles=4):
    """`x` through `poles` first-order low-passes at `hz`."""
    a = math.exp(-2 * math.pi * hz / fs)
    for _ in range(poles):
        out, state = [], x[0]
        for v in x:
            state = a * state + (1 - a) * v
            out.append(state)
        x = out
    return x


def snr_db(x, y):
    r2 = dmc.correlate(x, y, 0, [0]).get(0, 0.0)
    return 10 * math.log10(r2 / (1 - r2)) if 0 < r2 < 1 else (math.inf if r2 else -math.inf)


def check_preview(work, levels, hz):
    fs, preview = dmc.read_wav(os.path.join(work, "preview.wav"))
    tapped = tapped_output(levels, hz, work)
    n = min(len(preview), len(tapped))
    # Two resamplers cut their ends a few samples apart.
    check(abs(len(preview) - len(tapped)) <= 8, f"the preview has {len(preview)} samples, "
                                               f"the tapped playback {len(tapped)}")
    db = snr_db(tapped[:n], preview[:n])
    check(db > 60, f"the preview is not the tapped playback ({db:.1f} dB)")
    return db


def run_mame(args, work, hz, pcm):
    log = os.path.join(work, "pcm.log")
    env = dict(os.environ, HOME=work, TONEROM_LOG=log, TONEROM_PRESS_A="1" if args.press_a else "0")
    seconds = len(pcm) / hz
    run_seconds = 0.4 + seconds + 0.6 + (0.6 + seconds if args.press_a else 0)
    run, lines = run_mame_script(os.path.join(work, "out.nes"), os.path.join(HERE, "pcm_watch.lua"),
                                 work, env, log, run_seconds, os.path.join(work, "mame.wav"))
    writes, enables, playing, end, presses = read_log(lines)
    first_play = writes[:presses[0]] if presses else writes
    figures = check_play(first_play, pcm, hz, ramp=True)
    start, stop = first_play[REST + 1][0], first_play[-1][0]
    check(not any(start <= c <= stop and v & 0x10 for c, v in enables),
          "$4015 turned the DMC on while the levels played")
    tenths = round(10 * len(pcm) / hz)
    check_screen(playing, args.material, hz, tenths, "PLAYING")
    check_screen(end, args.material, hz, tenths, "PRESS A TO PLAY AGAIN")
    if args.press_a:
        check(presses, "A was never pressed")
        figures["after_a"] = check_play(writes[presses[0]:], pcm, hz, ramp=False)
    figures["preview_against_tap_db"] = check_preview(work, [v & 0x7F for _, v in first_play[REST + 1:]], hz)
    if not args.press_a:
        figures["snr_db"] = recording_snr(MAME_STAGE, levels_of(pcm), hz, work, "mame.wav")
        check(figures["snr_db"] > SNR_FLOOR_DB["mame"], f"MAME's recording: {figures['snr_db']:.1f} dB")
    return figures


# ---- the recordings --------------------------------------------------------------------------


def recording_snr(stage, levels, hz, work, wav, search_s=1.5):
    """One gain's SNR of the recording against the levels through `stage`, at the lag where the
    levels' loudest 100 ms match it best."""
    fs, y = dmc.read_wav(os.path.join(work, wav))
    period = 1 / hz
    seq = [REST] * 4 + levels
    count = int(len(seq) * period * fs)
    whole = stage.expected(seq, period, fs, 0.0, 0, count)
    seg, step = int(0.1 * fs), int(0.01 * fs)

    def spread(j):
        part = whole[j:j + seg]
        mean = sum(part) / seg
        return sum((v - mean) ** 2 for v in part)

    j0 = max(range(0, max(1, count - seg), step), key=spread)
    x = whole[j0:j0 + seg]
    factor = 4
    coarse = dmc.correlate(dmc.decimate(x, factor),
                           dmc.decimate(y[:j0 + int(search_s * fs) + 2 * seg], factor),
                           j0 // factor, range(0, int(search_s * fs) // factor))
    lag, score = dmc.peak(coarse)
    check(lag is not None and score > 0.3, f"the recording does not show the levels ({score:.2f})")
    lag = round(lag * factor)
    lag = dmc.peak(dmc.correlate(x, y, j0, range(lag - 2 * factor, lag + 2 * factor + 1)))[0]
    start = round(lag)
    check(start + count <= len(y), "the recording ends before the levels")
    placed = stage.expected(seq, period, fs, lag / fs, start, count)
    # Within the band the levels are made for: above it lies the shaped noise, where each
    # emulator's resampling to 48 kHz differs from the model's.
    return snr_db(lowpass(placed, BAND_HZ, fs), lowpass(list(y[start:start + count]), BAND_HZ, fs))


def run_mednafen(args, work, hz, pcm):
    seconds = math.ceil(0.4 + len(pcm) / hz + 0.5)
    mednafen_run.record(find_emulator("mednafen"), os.path.join(work, "out.nes"), seconds, work, check)
    db = recording_snr(dmc.MEDNAFEN, levels_of(pcm), hz, work, "out.wav")
    check(db > SNR_FLOOR_DB["mednafen"], f"mednafen's recording: {db:.1f} dB")
    return {"snr_db": db}


def run_nestopia(args, work, hz, pcm):
    harness = types.SimpleNamespace(check=check)
    nestopia.find_programs(args, harness)
    frames = nestopia.frames_for(0.4 + len(pcm) / hz + 0.5)
    nestopia.play(args, harness, work, frames, image=os.path.join(work, "out.nes"))
    stage = nestopia.Stage(level_before=0)
    db = recording_snr(stage, levels_of(pcm), hz, work, "out.wav")
    check(db > SNR_FLOOR_DB["nestopia"], f"Nestopia's recording: {db:.1f} dB")
    return {"snr_db": db}


RUNNERS = {"mame": run_mame, "mednafen": run_mednafen, "nestopia": run_nestopia}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--emulator", choices=sorted(RUNNERS), required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--material", choices=sorted(MATERIALS), default="voice")
    parser.add_argument("--rate", type=float)
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--mapper", choices=["4", "5", "auto"])
    parser.add_argument("--board", choices=["mmc3", "mmc5"])
    parser.add_argument("--press-a", action="store_true")
    nestopia.add_program_arguments(parser)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tonerom-pcm-")

    def case():
        find_program("sox", "sox")
        hz, pcm = convert(args, work, make_recording(args, work))
        figures = {"rate_hz": hz}
        figures.update(RUNNERS[args.emulator](args, work, hz, pcm))
        print_figures(figures)

    return run_case(work, case)


if __name__ == "__main__":
    sys.exit(main())
