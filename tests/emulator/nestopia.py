"""Nestopia (its libretro core) as an emulator for the tests, driven by retro_frontend.

The front end runs whole console frames and records the core's audio; this module compares the
recording with the levels of the bytes the image's chunk plan plays (chosen or fixed, with its
repeated boundary bytes and each window's $E000 byte: plans.py), reads the last frame's text
with the player's own font, and with --reset-and-replay checks that a soft reset mid-play and a
press of A after the end each play the stream again from its first byte. With --expect-no-start
it checks that the image never starts: Nestopia keeps only the first 256 KiB of a mapper-17
image's PRG, so a 32-bank one loses the bank that holds the player and its vectors (its MMC3
takes all 512 KiB).

Called by emutest.py, which makes the image and judges the playing time; `harness` is that
module (check, analyse_audio, play_seconds). export_test.py calls run_export for the export's
example, with itself as the harness (check, check_audio, play_seconds).
"""

import math
import os
import subprocess

import dmc_audio as dmc
from plans import played_bytes
from screen_text import check_end_screen, read_screen

# Each retro_run is one NTSC frame; the core stamps it 1/60 s and delivers 800 frames of audio.
# A frame is 341 x 262 PPU dots, 3 to a CPU cycle; while rendering is on, every other frame is
# one dot short.
FRAME_CYCLES = 29780.5
FRAME_CYCLES_BLANK = 341 * 262 / 3  # rendering off: 5.6 ppm longer
FRAME_HZ = dmc.CPU_HZ / FRAME_CYCLES
SAMPLES_PER_RUN = 800
RECORDING_SLOW_PPM = (FRAME_HZ / 60 - 1) * 1e6  # 1647 ppm
START_LEVEL = 64  # the player's first write to the output level
HOLD_A_FRAMES = 6


class Stage(dmc.OutputStage):
    """Nestopia's output: the console's non-linear DAC, then a first-order high-pass of
    0.2276 s (measured on the held level's decay after a play ends). The DAC sits at level 0
    until the player's first level write, so the recording carries that step's decay for
    seconds: it is part of the expected output here rather than waited out."""

    def __init__(self, level_before=0, frame_cycles=FRAME_CYCLES):
        slow_ppm = (dmc.CPU_HZ / frame_cycles / 60 - 1) * 1e6
        super().__init__("nestopia", dmc.HARDWARE_ORDER, 0.00348, 0.2276, slow_ppm)
        self.step = self.dac_table[START_LEVEL] - self.dac_table[level_before]
        self.settled_s = 0.01

    def expected(self, level_seq, period, fs, t0, j0, count):
        x = super().expected(level_seq, period, fs, t0, j0, count)
        decay = math.exp(-1 / (self.tau * fs))
        tail = self.step * decay ** (j0 - t0 * fs)
        out = []
        for v in x:
            out.append(v + tail)
            tail *= decay
        return out


def add_program_arguments(parser):
    parser.add_argument("--frontend", help="nestopia: the tests' libretro front end")
    parser.add_argument("--core", help="nestopia: nestopia_libretro.so")


def add_arguments(parser):
    add_program_arguments(parser)
    parser.add_argument("--expect-no-start", action="store_true",
                        help="nestopia: the image must never start (a blank screen, silence)")


def find_programs(args, harness):
    harness.check(args.frontend and os.path.exists(args.frontend),
                  "the libretro front end was not built: libretro.h (Debian package "
                  "retroarch-dev) was not found; run scripts/fetch-libretro.sh, then cmake again")
    harness.check(args.core and os.path.exists(args.core),
                  "nestopia_libretro.so (Debian package libretro-nestopia) was not found; run "
                  "scripts/fetch-libretro.sh, then cmake again")


def play(args, harness, work, frames, resets=(), held_a=(), image=None):
    """Runs the image (default work/input.nes) for that many frames: (sample rate, left
    channel, screen rows)."""
    wav, ppm = os.path.join(work, "out.wav"), os.path.join(work, "screen.ppm")
    cmd = [args.frontend, args.core, image or os.path.join(work, "input.nes"), str(frames), wav,
           "--screen", ppm]
    for frame in resets:
        cmd += ["--reset-at", str(frame)]
    for first in held_a:
        cmd += ["--hold-a", f"{first}:{first + HOLD_A_FRAMES}"]
    run = subprocess.run(cmd, cwd=work, capture_output=True, timeout=600)
    harness.check(run.returncode == 0, f"retro_frontend exited with {run.returncode}: "
                                       f"{run.stderr[-800:]!r}")
    fs, y = dmc.read_wav(wav)
    harness.check(len(y) == frames * SAMPLES_PER_RUN,
                  f"{len(y)} audio frames for {frames} console frames")
    return fs, y, read_screen(ppm)


# ---- runs ---------------------------------------------------------------------------------


def frames_for(seconds):
    return math.ceil(seconds * FRAME_HZ)


def check_no_start(img, harness, work, args):
    fs, y, screen = play(args, harness, work, frames_for(3.0))
    harness.check(len(screen) == 30, "the front end saved no frame of the screen")
    loud = sum(1 for v in y if v)
    lit = sum(1 for line in screen for c in line if c != " ")
    harness.check(loud == 0 and lit == 0,
                  f"Nestopia now starts a {img.banks16}-bank image ({loud} samples not 0, {lit} "
                  f"tiles lit): its PRG limit moved; update the table in doc/emulators.md and this case")
    return {"silent_samples": len(y), "lit_tiles": lit}


def level_at(level_seq, img, seconds):
    """The level that many seconds into a play."""
    k = int(seconds / dmc.period_seconds(img.rate_index))
    return level_seq[max(0, min(k, len(level_seq) - 1))]


def check_replays(img, harness, work, args, level_seq):
    """A soft reset halfway through the first play, then A half a second after the replay's
    end: each slice of the recording from the event on must hold the whole stream."""
    length = harness.play_seconds(img)
    reset = frames_for(0.3 + length / 2)
    press = reset + frames_for(length + 1.5)
    fs, y, screen = play(args, harness, work, press + frames_for(length + 1.5),
                         resets=[reset], held_a=[press])
    check_end_screen(img, harness, screen)
    cut, cut_a = reset * SAMPLES_PER_RUN, press * SAMPLES_PER_RUN
    early = harness.analyse_audio(img, Stage(), level_seq[:len(level_seq) // 3], fs, y[:cut],
                                  pure=False, segments=10)
    before_reset = level_at(level_seq, img, cut / fs - early["start_s"])
    after_reset = harness.analyse_audio(img, Stage(before_reset), level_seq, fs, y[cut:cut_a],
                                        pure=False)
    figures = harness.analyse_audio(img, Stage(level_seq[-1]), level_seq, fs, y[cut_a:],
                                    pure=False)
    figures["restart_after_reset_s"] = after_reset["start_s"]
    figures["restart_after_a_s"] = figures["start_s"]
    return figures


def run(args, img, work, harness):
    find_programs(args, harness)
    if args.expect_no_start:
        return check_no_start(img, harness, work, args)
    harness.check(harness.play_seconds(img) >= harness.MIN_AUDIO_SECONDS,
                  "recording too short to check in Nestopia")
    level_seq = dmc.levels(played_bytes(img))
    if args.reset_and_replay:
        return check_replays(img, harness, work, args, level_seq)
    fs, y, screen = play(args, harness, work, frames_for(harness.play_seconds(img) + 1.5))
    check_end_screen(img, harness, screen)
    return harness.analyse_audio(img, Stage(), level_seq, fs, y, pure=False)


# ---- the export's example ---------------------------------------------------------------


def check_held(harness, stage, fs, y, end_s):
    """After the last byte the level holds: from 50 ms past the end on, the recording moves
    only as the high-pass lets the held value v decay, by v / (tau fs) a sample and a unit of
    rounding, where a second play, or any byte, steps by a level step of 2 (hundreds of units)
    within a sample or two."""
    held = y[int((end_s + 0.05) * fs):]
    harness.check(len(held) > fs // 2, "the recording stops too soon after the end")
    largest = max(abs(b - a) for a, b in zip(held, held[1:]))
    decay = max(abs(v) for v in held) / (stage.tau * fs)
    harness.check(largest <= decay + 1,
                  f"after the end the recording still moves by {largest} a sample (the held "
                  f"level's decay: {decay:.1f}): it played on or again")
    return {"after_end_largest_step": largest, "held_decay_step": decay}


def run_export(args, played, out, work, harness):
    """The example built from an export (out/example.nes), played from power-on: the audio
    follows the levels of played (the tool's (index, byte) oracle) once, and then holds; the
    screen stays black. Returns the figures."""
    find_programs(args, harness)
    seconds = harness.play_seconds(played, args.rate)
    harness.check(seconds >= 0.3, "recording too short to check in Nestopia")
    fs, y, screen = play(args, harness, work, frames_for(seconds + 1.5),
                         image=os.path.join(out, "example.nes"))
    lit = sum(1 for line in screen for c in line if c != " ")
    harness.check(len(screen) == 30 and lit == 0,
                  f"the example's screen is not of one colour ({lit} tiles lit)")
    level_seq = dmc.levels(bytes(b for _, b in played))
    # The example never turns rendering on. Nestopia raises the DMC IRQ on time: a restart
    # loses at most a period.
    stage = Stage(frame_cycles=FRAME_CYCLES_BLANK)
    figures = harness.check_audio(stage, level_seq, played, args.rate, fs, y, 1.0)
    end_s = figures["start_s"] + seconds * (1 + stage.clock_ppm * 1e-6)
    figures.update(check_held(harness, stage, fs, y, end_s))
    return figures
