#!/usr/bin/env python3
"""Makes an image with the tool, plays it in a real emulator and checks what the player did.

  emutest.py --emulator mame|mednafen --tool TONEROM --player tonerom.dat
             (--rate HZ --seconds S | --rate HZ --banks P | --sample WAV | --hifi-tone S
              | --hifi-voice TEXT)
             [--reset-and-replay]
             [--maker MAKE_IMAGE [--board mapper17|mmc3] [--plan fixed|chosen] [--title T]]

The tool makes the image from a WAV; with --maker, make_image then rebuilds it from the tool's
delta stream for the board, the chunk plan and the title asked for (--shown: the title the
screen must show). Every play's fetches must be exactly the plan the image asks for, stated here
from the chunk rules: the fixed one (also compared with the tool's own, make_image --played), or
the one the player chooses by the boundary bytes when the plan flag is clear.

MAME: the bytes the DMC fetched (a Lua read tap) against the stream, the recorded audio against
the levels of those bytes, the screen, the output level raised in small steps before the first
byte, and with --reset-and-replay a soft reset mid-play and a press of A after the end, each of
which must play the stream again from its first byte.
mednafen: the recorded audio against the levels of the stream, or under the fixed plan of the
bytes it plays (the tool's own played_sequence, as make_image --played prints it).
nestopia, fceux: modules of their own (nestopia.py, fceux.py), which add their options.
Both: the playing time, from where the start and the end of the expected levels sit in the
recording, and the time lost to late chunk restarts. With --hifi-tone the image is made by the
hifi run from a 440 Hz tone of S seconds at 44.1 kHz in stereo, and the recording's pitch must be
440 Hz within 2 cents. With --hifi-voice the hifi run converts TEXT spoken by espeak-ng (22,050
Hz mono), and the recording must follow the levels of the image's played sequence stretch by
stretch, and as a whole through one gain (its SNR against the output model). Prints the
figures; exits 1 on a failure.
"""

import argparse
import math
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dmc_audio as dmc  # noqa: E402
from checks import Failure, check, find_program  # noqa: E402,F401
import mednafen_run  # noqa: E402
from plans import chosen_plan, fixed_plan, stream_index  # noqa: E402
import fceux  # noqa: E402
import nestopia  # noqa: E402

# Emulators with a module of their own: add_arguments(parser), run(args, img, work, harness).
BACKENDS = {"nestopia": nestopia, "fceux": fceux}

HERE = os.path.dirname(os.path.abspath(__file__))
# Stream lengths (bytes) at which the tool moves to the next PRG size, in 16 KiB banks.
PRG_SIZE_FROM = {2: 1, 4: 16385, 8: 49153, 16: 114689, 32: 245761, 64: 507905}
WAV_HEADER = 44
MIN_AUDIO_SECONDS = 0.3
TOOL_SKIPS = 58  # the tool takes samples from file position 59 on
HIFI_TONE_HZ = 440
# The least SNR of a voice's recording against the levels of its played sequence through the
# emulator's output stage, one gain over the whole play followed. The stretches' own floor, r²
# 0.8, is 6 dB. Measured: mednafen near 17.5 dB (it resamples to 48 kHz through a filter of
# its own, which the box average does not follow near 16 kHz, where the encoder's noise lies),
# MAME near 27; the same recordings against their levels placed one period late, 3 to 4 dB, a
# byte (8 periods) late or without the plan's repeated bytes, below 0, and in mednafen with one
# stream byte played as $00, under 10.
HIFI_VOICE_MIN_SNR_DB = 12.0




def find_emulator(name):
    return find_program(name, name)


# ---- input -------------------------------------------------------------------------------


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
    elif hifi(args):
        if args.hifi_tone:
            make = ["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", "input.wav", "synth",
                    str(args.hifi_tone), "sine", str(HIFI_TONE_HZ), "vol", "0.5"]
        else:
            make = [find_program("espeak-ng", "espeak-ng"), "-w", "input.wav", args.hifi_voice]
        made = subprocess.run(make, cwd=work, capture_output=True)
        check(made.returncode == 0, f"{make[0]} failed: {made.stderr[-500:]!r}")
        mapper = "4" if args.board == "mmc3" else "17"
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


def hifi(args):
    """Whether the hifi run makes the image (from a tone or a voice)."""
    return bool(args.hifi_tone or args.hifi_voice)


def low_passed(fs, y, hz):
    """y through a 2nd-order Butterworth low-pass at hz (bilinear transform). The encoder moves
    its noise above 5 kHz, where it would add crossings of its own; a constant delay moves every
    crossing alike, so neither the pitch nor the length changes."""
    k = math.tan(math.pi * hz / fs)
    norm = 1 / (1 + math.sqrt(2) * k + k * k)
    b0, b1, b2 = k * k * norm, 2 * k * k * norm, k * k * norm
    a1, a2 = 2 * (k * k - 1) * norm, (1 - math.sqrt(2) * k + k * k) * norm
    out, x1, x2, y1, y2 = [], 0.0, 0.0, 0.0, 0.0
    for x in y:
        v = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, x, y1, v
        out.append(v)
    return out


def tone_figures(fs, y):
    """The tone in a recording: its frequency from its rising crossings of the mean (with a
    margin against noise, interpolated between samples), and how long it sounds, from the
    first to the last crossing of the longest run spaced one tone period apart, plus a period."""
    y = low_passed(fs, y, 2 * HIFI_TONE_HZ)
    mean = sum(y) / len(y)
    # The margin: a fraction of a typical level, which the tone sets (the start's click is
    # louder, the silence after it quieter).
    margin = 0.3 * sorted(abs(v - mean) for v in y)[len(y) // 2]
    crossings, low = [], False
    for i in range(1, len(y)):
        a, b = y[i - 1] - mean, y[i] - mean
        low = low or b < -margin
        if low and a < 0 <= b:
            crossings.append(i - 1 + a / (a - b))
            low = False
    period = fs / HIFI_TONE_HZ
    runs, run = [], crossings[:1]
    for c in crossings[1:]:
        if abs(c - run[-1] - period) < 0.3 * period:  # a deviation byte moves it 0.1
            run.append(c)
        else:
            runs.append(run)
            run = [c]
    runs.append(run)
    tone = max(runs, key=len)
    check(len(tone) > 10, "no tone in the recording")
    hz = (len(tone) - 1) * fs / (tone[-1] - tone[0])
    return {"tone_hz": hz, "tone_s": (tone[-1] - tone[0]) / fs + 1 / hz}


def play_seconds(img):
    return img.stream_length * 8 * dmc.period_seconds(img.rate_index)


# ---- fetch sequence (MAME) ---------------------------------------------------------------


def check_fetches(img, fetches):
    """fetches: [(bank, address, data)] of one play. The PRG offsets must run through the
    stream in order; the only extra bytes are a byte fetched again at a 64-byte aligned chunk
    start inside a window, and the last bank's $E000 byte right after a window's $DFFF."""
    neutral = img.last_bank * dmc.WINDOW
    expect = 0x2000
    repeats, neutrals, even = [], 0, 0
    previous = None
    for i, (bank, address, data) in enumerate(fetches):
        offset = img.offset_of(bank, address)
        check(0 <= offset < len(img.prg) and img.prg[offset] == data,
              f"fetch {i}: ${address:04X} in bank {bank} read {data:02X}, image has other data")
        if offset == expect and expect < 0x2000 + img.stream_length:
            expect += 1
        elif offset == previous and address % 64 == 0:
            repeats.append(offset)
            even += bin(data).count("1") == 4
        elif offset == neutral and previous is not None and previous % dmc.WINDOW == dmc.WINDOW - 1:
            check(data in (0x55, 0xAA), f"fetch {i}: $E000 holds {data:02X}, not a neutral byte")
            neutrals += 1
        else:
            raise Failure(f"fetch {i}: PRG offset {offset:#x} where {expect:#x} was due")
        previous = offset
    played = expect - 0x2000
    check(played == img.stream_length,
          f"{played} stream bytes fetched in order, {img.stream_length} due")
    check(len(fetches) == played + len(repeats) + neutrals, "stray fetches")
    per_window = {}
    for offset in repeats:
        window = offset // dmc.WINDOW
        per_window[window] = per_window.get(window, 0) + 1
    most = max(per_window.values(), default=0) + (1 if neutrals else 0)
    check(most <= 3, f"{most} deviations in one 8 KiB window")
    return {"fetched": len(fetches), "stream": played, "repeats": len(repeats),
            "neutral": neutrals, "repeats_four_bits": even,
            "deviations_per_8k": (len(repeats) + neutrals) / img.windows()}


def checked_fixed_plan(args, img):
    """The fixed plan of the image's Q from the chunk rules, which must be the tool's own
    played_sequence (make_image --played)."""
    plan = fixed_plan(img.q)
    tool = subprocess.run([args.maker, "--played", str(img.q)], capture_output=True, text=True,
                          timeout=60)
    check(tool.returncode == 0 and [int(v) for v in tool.stdout.split()] == plan,
          "the tool's played_sequence is not the plan of the chunk rules")
    return plan


def check_fixed_plan(args, img, fetches):
    """A fixed-plan play: the fetched bytes are the image's, and their order is exactly the
    plan as stated above and as the tool states it."""
    plan = checked_fixed_plan(args, img)
    played = []
    for i, (bank, address, data) in enumerate(fetches):
        offset = img.offset_of(bank, address)
        check(0 <= offset < len(img.prg) and img.prg[offset] == data,
              f"fetch {i}: ${address:04X} in bank {bank} read {data:02X}, image has other data")
        played.append(stream_index(img, bank, address))
    for i, (got, due) in enumerate(zip(played, plan)):
        check(got == due, f"fetch {i} played stream byte {got} where the plan has {due}")
    check(len(played) == len(plan), f"{len(played)} bytes fetched, the plan has {len(plan)}")
    return {"fetched": len(played), "stream": img.stream_length,
            "plan_extra_bytes": len(plan) - img.stream_length}


def check_chosen_plan(img, fetches):
    """A chosen-plan play: in order with few extra bytes (check_fetches), and exactly the bytes
    the boundary rule above picks."""
    figures = check_fetches(img, fetches)
    played = [stream_index(img, bank, address) for bank, address, _ in fetches]
    plan = chosen_plan(img)
    for i, (got, due) in enumerate(zip(played, plan)):
        check(got == due, f"fetch {i} played stream byte {got} where the boundary rule has {due}")
    check(len(played) == len(plan),
          f"{len(played)} bytes fetched, the boundary rule has {len(plan)}")
    return figures


def check_fetch_order(args, img, fetches):
    if img.fixed_plan:
        return check_fixed_plan(args, img, fetches)
    return check_chosen_plan(img, fetches)


def check_level_writes(writes, ramp):
    """writes: the levels written to $4011 before a play's first fetch, with their times. After
    a reset: 0 to 63 a step of 1 at a time, over at least 20 ms, then the start level 64; a
    replay after A: the start level alone."""
    levels = [level for _, level in writes]
    if not ramp:
        check(levels == [64], f"a replay wrote the levels {levels} before its first byte")
        return {}
    check(levels == list(range(65)), f"the level before the first byte went {levels}, not 0 to 64")
    span = writes[-1][0] - writes[0][0]
    check(span >= 0.02, f"the level rose from 0 to 64 in {span * 1000:.1f} ms")
    return {"ramp_ms": span * 1000}


def check_ramp_audio(fs, y, start_s):
    """The recording before the stream's first byte: the rise to the start level must come in
    many small steps, not as one jump (a click)."""
    end = int((start_s - 0.002) * fs)
    check(end > 0.03 * fs, "the recording starts too late to show the level's rise")
    head = y[:end]
    rise = abs(sum(head[-48:]) / 48 - sum(head[:48]) / 48)
    largest = max(abs(b - a) for a, b in zip(head, head[1:]))
    check(rise > 0, "the recording shows no rise of the level before the first byte")
    check(largest <= rise / 8, f"the level rose by {largest / rise:.0%} of its rise in one sample")
    return {"ramp_largest_step": largest / rise}


def split_plays(lines):
    """The log's fetches cut into plays at soft resets and presses of A."""
    plays, current, events, bars, screen = [], [], [], [], []
    levels, current_levels = [], []
    for line in lines:
        kind, *rest = line.split(" ", 1)
        if kind == "L" and not current:
            t, _, level = rest[0].split()
            current_levels.append((float(t), int(level)))
        elif kind == "F":
            bank, address, data = rest[0].split()
            current.append((int(bank), int(address, 16), int(data, 16)))
        elif kind in ("R", "A"):
            plays.append(current)
            levels.append(current_levels)
            current, current_levels = [], []
            events.append(kind)
        elif kind == "B" and not events:  # the first play's bar only
            t, fetched, fill = rest[0].split()
            bars.append((float(t), int(fetched), int(fill)))
        elif kind == "S":
            screen.append(rest[0][3:])
        elif kind == "E":
            break
    plays.append(current)
    levels.append(current_levels)
    return plays, levels, events, bars, screen


def check_screen(args, img, screen, bars):
    check(screen, "the end screen never showed \"PRESS A TO PLAY AGAIN\"")
    title = args.shown or "TONEROM"
    row = (" " * ((32 - len(title)) // 2) + title).ljust(32)  # row 4, centred, blank around
    check(screen[4] == row, f"the title row shows {screen[4]!r}, not {title!r} centred")
    text = "\n".join(screen)
    tenths = round(img.stream_length * 8 * dmc.PERIODS[img.rate_index] * 10 / dmc.CPU_HZ)
    length = f"{tenths // 10}.{tenths % 10} SECONDS"
    for wanted in (length, f"{dmc.rate_hz(img.rate_index)} HZ", "PRESS A TO PLAY AGAIN"):
        check(wanted in text, f"the end screen lacks {wanted!r}:\n{text}")
    fills = [fill for _, _, fill in bars]
    check(fills == sorted(fills), f"progress bar went back: {fills}")
    moving = [fill for _, fetched, fill in bars if 0 < fetched < img.stream_length]
    if play_seconds(img) > 2.5:
        check(any(0 < f < 192 for f in moving), f"progress bar did not move while playing: {fills}")
    return fills


# ---- audio --------------------------------------------------------------------------------


def settled(stage):
    """Seconds into the levels after which the recording no longer shows the step of the
    player's first level write through the high-pass (a stage that models it says so)."""
    return getattr(stage, "settled_s", None) or max(0.01, 6 * stage.tau)


def first_lag(stage, level_seq, period, fs, y, search_seconds, stretch_s=0.05):
    """Where the expected levels start in the recording, in samples: a coarse search on
    decimated signals with a stretch of stretch_s seconds, then a fine one."""
    seg = int(stretch_s * fs)
    j0 = int(settled(stage) * fs)
    x = stage.expected(level_seq, period, fs, 0.0, j0, seg)
    factor = 8
    coarse = dmc.correlate(dmc.decimate(x, factor), dmc.decimate(y[:int(search_seconds * fs) + 2 * seg], factor),
                           j0 // factor, range(0, int(search_seconds * fs) // factor))
    lag, score = dmc.peak(coarse)
    check(lag is not None and score > 0.5, f"the recording does not show the stream's start ({score:.2f})")
    lag = round(lag * factor)
    fine = dmc.correlate(x, y, j0, range(lag - 2 * factor, lag + 2 * factor + 1))
    return dmc.peak(fine)[0]


def place_stretch(stage, level_seq, period, fs, y, j, seg, guess, slack):
    """(lag, r², start) of the best match of 20 ms of the expected levels near sample j within
    slack samples of guess, or None past the recording's end. The levels are placed at the
    guess's fraction of a sample: the encoder's noise lies up to 16 kHz, where half a sample
    of misplacement costs a quarter of the r²."""
    fraction = guess - math.floor(guess)
    lags_tried = range(math.floor(guess) - slack, math.floor(guess) + slack + 1)
    best = None
    # A stretch across a deviation byte matches on neither side of it: moved by half its
    # length, the deviation sits at one end.
    for start in (j, j - seg // 2, j + seg // 2):
        x = stage.expected(level_seq, period, fs, fraction / fs, start, seg)
        found, score = dmc.peak(dmc.correlate(x, y, start, lags_tried))
        if found is not None and (best is None or score > best[1]):
            best = (found + fraction, score, start)
        if score > 0.95:
            break
    return best


def repeats_itself(stage, level_seq, period, fs, j, seg):
    """Whether 20 ms of the expected levels from sample j look the same 4 and 8 periods on
    (r² over 0.98), as the encoder's idle pattern in a pause does: such a stretch matches as
    well half a byte or a byte away and cannot place the levels."""
    x = stage.expected(level_seq, period, fs, 0.0, j, seg)
    return all(dmc.correlate(x, stage.expected(level_seq, period, fs, -shift * period, j, seg),
                             0, [0]).get(0, 0.0) > 0.98 for shift in (4, 8))


def analyse_audio(img, stage, level_seq, fs, y, pure, segments=120, start_stretch_s=0.05,
                  skip_idle=False, one_gain=False):
    """Follows the expected levels through the recording in stretches of 20 ms, from where a
    stretch of start_stretch_s seconds places their start. pure: the levels are the stream's
    alone, so each deviation byte shows as 8 periods of delay. skip_idle: stretches that
    repeat themselves (repeats_itself) are left out, and most must remain. one_gain: the
    figures include one_gain_snr over the whole play (it models every sample of it)."""
    period = dmc.period_seconds(img.rate_index)
    dur = len(level_seq) * period
    lag0 = first_lag(stage, level_seq, period, fs, y, 1.5, start_stretch_s)
    seg = int(0.02 * fs)
    first, last_j = int(settled(stage) * fs), int((dur - 0.03) * fs)
    check(last_j > first, "recording too short to analyse")
    count = max(2, min(segments, (last_j - first) // seg))
    positions = [first + (last_j - first) * i // (count - 1) for i in range(count)]
    expected_shift_rate = (img.fewest_deviations() * 8 * period / dur) if pure else 0.0
    # Search room: three deviation bytes of 8 periods when they are not in the expected
    # levels, else one output cycle of lateness.
    slack = int((24 if pure else 8) * period * fs) + 4
    lags, worst, placed = [], 1.0, []
    lag = lag0
    previous_j = 0
    for j in positions:
        placed.append((j, lag, False))
        if skip_idle and repeats_itself(stage, level_seq, period, fs, j, seg):
            continue
        guess = lag + expected_shift_rate * (j - previous_j)
        best = place_stretch(stage, level_seq, period, fs, y, j, seg, guess, slack)
        check(best is not None, f"recording ends before {j / fs:.3f} s of the expected levels")
        found, score, start = best
        placed[-1] = (j, found, True)
        worst = min(worst, score)
        check(score > 0.8, f"at {j / fs:.3f} s the recording does not match the levels (r² {score:.3f})")
        check(found > lag - 2.0, f"at {j / fs:.3f} s the recording runs {lag - found:.1f} samples early")
        lags.append(found)
        lag, previous_j = found, j
    check(len(lags) > count // 2, f"{count - len(lags)} of {count} stretches are idle: say more")
    shift = (lags[-1] - lags[0]) / fs
    if pure:
        # The levels lack the deviation bytes, 8 periods each: the shift counts those played
        # before the last stretch, which lies in window w. Each window before it had two
        # repeated bytes and its $E000 byte; window w has had at most two repeated bytes.
        window = int(positions[-1] / fs / period / 8) // dmc.WINDOW
        deviations = round(shift / period / 8)
        check(3 * window <= deviations <= min(3 * window + 2, img.fewest_deviations()),
              f"{shift / period:.1f} periods of delay by window {window}: not whole deviation bytes")
    else:
        deviations = 0
    lost = shift - deviations * 8 * period
    # playing_s: from the first byte to the last stretch followed, and on to the end
    figures = {"start_s": lags[0] / fs, "playing_s": dur + shift,
            "expected_s": img.stream_length * 8 * period,
            "lost_ms": lost * 1000, "restarts": restarts(img),
            "lost_periods_per_restart": lost / period / max(1, restarts(img)),
            "deviation_bytes_heard": deviations if pure else "in the levels",
            "worst_r2": worst, "segments": count, "judged": len(lags)}
    if one_gain:
        figures["snr_db"] = one_gain_snr(stage, level_seq, period, fs, y, placed, seg)
    return figures


def one_gain_snr(stage, level_seq, period, fs, y, placed, seg):
    """SNR in dB of the recording against the expected levels over the whole play followed,
    from the first stretch to the end of the last, through one gain and one offset: each
    stretch's positions up to the next one's at the lag found there (placed: (position, lag,
    judged), in recording samples). A few bytes played wrong, which a stretch moved aside or
    left between stretches, or a level curve or a loudness the output model gets wrong, show
    here, where each stretch's own fit would not. Left out: an idle stretch's tile, whose lag
    was not measured, and a tile over which the lag moves by half a period or more, which holds
    a restart that lost time (MAME's, a period or two, judged as time lost)."""
    xs, ys = [], []
    ends = [j for j, _, _ in placed[1:]] + [placed[-1][0] + seg]
    next_lags = [lag for _, lag, _ in placed[1:]] + [placed[-1][1]]
    for (j, lag, judged), end, next_lag in zip(placed, ends, next_lags):
        if not judged or abs(next_lag - lag) >= period * fs / 2:
            continue
        j0 = j + round(lag)
        xs += stage.expected(level_seq, period, fs, lag / fs, j0, end - j)
        ys += y[j0:j0 + end - j]
    r2 = dmc.correlate(xs, ys, 0, [0]).get(0, 0.0)
    return 10 * math.log10(r2 / (1 - r2)) if 0 < r2 < 1 else (math.inf if r2 else -math.inf)


def sound_options(args):
    """analyse_audio's options for the recording's sound. A voiced sound repeats itself every
    pitch period (about 8 ms), so 50 ms of it also match a period away: 0.2 s spans a change
    of pitch, and the pauses between words hold the encoder's idle pattern. A voice is judged
    over the whole play, too."""
    if not args.hifi_voice:
        return {}
    return {"start_stretch_s": 0.2, "skip_idle": True, "one_gain": True}


def restarts(img):
    """Chunks after the first: three per full window, one to three in the last."""
    return 3 * (img.q // 512) + (1 if img.q % 512 <= 255 else 2 if img.q % 512 <= 507 else 3) - 1


# ---- emulators ----------------------------------------------------------------------------


def run_mame(args, img, work):
    mame = find_emulator("mame")
    length = play_seconds(img)
    env = dict(os.environ, HOME=work, TONEROM_LOG=os.path.join(work, "fetch.log"),
               TONEROM_BOARD=img.board)
    seconds = length + 1.5
    if args.reset_and_replay:
        env["TONEROM_RESET_AT"] = f"{0.3 + length / 2:.3f}"
        env["TONEROM_PRESS_A"] = "1"
        seconds = 0.3 + length / 2 + 2 * length + 2.5
    cmd = [mame, "nes", "-cart", os.path.join(work, "input.nes"), "-video", "none",
           "-sound", "none", "-nothrottle", "-seconds_to_run", str(math.ceil(seconds)),
           "-skip_gameinfo", "-wavwrite", os.path.join(work, "out.wav"),
           "-autoboot_script", os.path.join(HERE, "mame_watch.lua")]
    run = subprocess.run(cmd, cwd=work, env=env, capture_output=True, timeout=600)
    log = env["TONEROM_LOG"]
    lines = open(log).read().splitlines() if os.path.exists(log) else []
    complete = lines[-1:] == ["E"]
    # MAME 0.251 at times crashes on its way out, after the script has written its log.
    check(run.returncode == 0 or (run.returncode == -signal.SIGSEGV and complete),
          f"mame exited with {run.returncode}: {run.stderr[-800:]!r}")
    check(complete, "mame's log is incomplete")
    if run.returncode:
        print("  (mame crashed at exit after a complete run)")
    plays, levels, events, bars, screen = split_plays(lines)
    figures = check_level_writes(levels[0], ramp=True)
    if args.reset_and_replay:
        check(events == ["R", "A"], f"expected a soft reset then a press of A, saw {events}")
        check(len(plays[0]) < img.stream_length, "the soft reset came after the end")
        figures["reset_after"] = len(plays[0])
        check(plays[1][:1] and img.offset_of(*plays[1][0][:2]) == 0x2000,
              "after the soft reset the stream did not start again from its first byte")
        for name, play, ramp in (("after reset", 1, True), ("after A", 2, False)):
            try:
                check_fetch_order(args, img, plays[play])
                check_level_writes(levels[play], ramp)
            except Failure as failure:
                raise Failure(f"{name}: {failure}")
        fetches = plays[1]
    else:
        check(events == [], f"unexpected events {events}")
        fetches = plays[0]
    figures.update(check_fetch_order(args, img, fetches))
    figures["bar"] = check_screen(args, img, screen, bars)
    if args.reset_and_replay:
        return figures  # the recording holds three plays; the plain runs judge the audio
    if play_seconds(img) < MIN_AUDIO_SECONDS or args.hifi_tone:
        return figures  # too short to place in the recording, or a tone judged on its own
    data = bytes(d for _, _, d in fetches)
    fs, y = dmc.read_wav(os.path.join(work, "out.wav"))
    level_seq = dmc.levels(data, order=dmc.MAME_ORDER, lead_in=[0] * 7)
    figures.update(analyse_audio(img, dmc.MAME, level_seq, fs, y, pure=False,
                                 **sound_options(args)))
    figures.update(check_ramp_audio(fs, y, figures["start_s"]))
    return figures


def run_mednafen(args, img, work):
    mednafen = find_emulator("mednafen")
    seconds = math.ceil(play_seconds(img) + 1.5)
    wav = mednafen_run.record(mednafen, os.path.join(work, "input.nes"), seconds, work, check)
    fs, y = dmc.read_wav(wav)
    check(play_seconds(img) >= MIN_AUDIO_SECONDS, "recording too short to check in mednafen")
    if args.hifi_tone:
        return {}  # a tone, judged on its own
    if img.fixed_plan:
        # Every byte the console plays is known: the repeated boundary bytes and each
        # window's $E000 byte are in the levels, so a late restart shows as time lost.
        neutral = img.prg[img.last_bank * dmc.WINDOW]
        played = bytes(neutral if i < 0 else img.stream[i] for i in checked_fixed_plan(args, img))
        return analyse_audio(img, dmc.MEDNAFEN, dmc.levels(played), fs, y, pure=False,
                             **sound_options(args))
    level_seq = dmc.levels(img.stream)
    return analyse_audio(img, dmc.MEDNAFEN, level_seq, fs, y, pure=True)


# An emulator backend: run(args, img, work) plays the image at work/input.nes, checks what it
# can and returns its figures. Another emulator is one more entry here.
RUNNERS = {"mame": run_mame, "mednafen": run_mednafen}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--emulator", choices=sorted([*RUNNERS, *BACKENDS]), required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--player", required=True)
    parser.add_argument("--rate", type=int, choices=sorted(dmc.RATE_INDEX))
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--banks", type=int, choices=sorted(PRG_SIZE_FROM))
    parser.add_argument("--q", type=int, help="make the recording Q units of 16 bytes long")
    parser.add_argument("--sample")
    parser.add_argument("--hifi-tone", type=float, help="seconds of a 440 Hz tone, by --hifi")
    parser.add_argument("--hifi-voice", help="a text spoken by espeak-ng, by --hifi")
    parser.add_argument("--reset-and-replay", action="store_true")
    parser.add_argument("--maker", help="make_image, to rebuild the image for --board/--plan/--title")
    parser.add_argument("--board", choices=("mapper17", "mmc3"), default="mapper17")
    parser.add_argument("--plan", choices=("fixed", "chosen"), default="chosen")
    parser.add_argument("--title")
    parser.add_argument("--shown", help="the title the screen shows (default TONEROM)")
    # A restart late by one output cycle loses 8 periods. MAME's channel stops one period
    # after the last fetch and takes up again at the next period after the restart.
    parser.add_argument("--max-lost-periods-per-restart", type=float, default=2.5)
    for backend in BACKENDS.values():
        backend.add_arguments(parser)
    args = parser.parse_args()
    if not args.sample and not hifi(args) and not (
            args.rate and (args.seconds or args.banks or args.q is not None)):
        parser.error("give --sample, --hifi-tone, --hifi-voice, or --rate with --seconds, "
                     "--banks or --q")
    if not args.maker and (args.board != "mapper17" or args.plan != "chosen" or args.title):
        parser.error("--board, --plan and --title need --maker")
    if hifi(args) and not args.maker:
        parser.error("--hifi-tone and --hifi-voice need --maker, which states the tool's "
                     "played sequence")
    work = tempfile.mkdtemp(prefix=f"tonerom-{args.emulator}-")
    try:
        img = make_image(args, work)
        print(f"image: {img.board}, {img.banks16} x 16 KiB, Q {img.q}, {img.stream_length} "
              f"stream bytes, rate index {img.rate_index}, "
              f"{'fixed' if img.fixed_plan else 'chosen'} plan, {play_seconds(img):.3f} s")
        if args.emulator in BACKENDS:
            figures = BACKENDS[args.emulator].run(args, img, work, sys.modules[__name__])
        else:
            figures = RUNNERS[args.emulator](args, img, work)
        if args.hifi_tone:
            # A pure tone repeats itself every period: the level-by-level alignment above cannot
            # place it, so the recording is judged by the tone's pitch and length.
            figures.update(tone_figures(*dmc.read_wav(os.path.join(work, "out.wav"))))
            cents = 1200 * math.log2(figures["tone_hz"] / HIFI_TONE_HZ)
            check(abs(cents) < 2, f"the tone plays at {figures['tone_hz']:.3f} Hz, {cents:.2f} cents off")
            # Three deviation bytes a window of 8 KiB, 0.7 ms each at 33 kHz, and a period either way.
            check(abs(figures["tone_s"] - args.hifi_tone) < 0.01,
                  f"the tone sounds {figures['tone_s']:.4f} s, not {args.hifi_tone} s")
        if args.hifi_voice:
            check(img.windows() > 1, f"the voice fills {img.windows()} window of 8 KiB: say more")
            check(figures["snr_db"] >= HIFI_VOICE_MIN_SNR_DB,
                  f"the recording is {figures['snr_db']:.1f} dB from the played levels, "
                  f"{HIFI_VOICE_MIN_SNR_DB} dB wanted")
        for key, value in figures.items():
            print(f"  {key}: {value:.4f}" if isinstance(value, float) else f"  {key}: {value}")
        if "lost_ms" in figures:
            period_ms = dmc.period_seconds(img.rate_index) * 1000
            # Measuring error: a sample of 48 kHz, and 0.5 ppm of the emulator's clock.
            error_ms = 1000 / 48000 + 0.5e-3 * play_seconds(img)
            allowed = args.max_lost_periods_per_restart * figures["restarts"] * period_ms + error_ms
            check(figures["lost_ms"] <= allowed,
                  f"{figures['lost_ms']:.3f} ms lost to late restarts, {allowed:.3f} allowed")
            check(figures["lost_ms"] >= -error_ms, f"played {-figures['lost_ms']:.3f} ms short")
    except Failure as failure:
        print(f"FAIL: {failure}")
        print(f"(work folder kept: {work})")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
