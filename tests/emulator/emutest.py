#!/usr/bin/env python3
"""Makes an image with the tool, plays it in a real emulator and checks what the player did.

  emutest.py --emulator mame|mednafen --tool TONEROM --player tonerom.dat
             (--rate HZ --seconds S | --rate HZ --banks P | --sample WAV | --hifi-tone S
              | --hifi-voice TEXT | --hifi-song S)
             [--reset-and-replay]
             [--maker MAKE_IMAGE [--board mapper17|mmc3|mmc5] [--plan fixed|chosen] [--title T]]

The tool makes the image from a WAV; with --maker, make_image then rebuilds it from the tool's
delta stream for the board, the chunk plan and the title asked for (--shown: the title the
screen must show). Every play's fetches must be exactly the plan the image asks for, stated
from the chunk rules (plans.py): the fixed one (also compared with the tool's own, make_image
--played), or the one the player chooses by the boundary bytes when the plan flag is clear.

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
stretch, and as a whole through one gain (its SNR against the output model). With --hifi-song
it converts S seconds of the synthesised recording at 44.1 kHz, judged as any image of the
fixed plan is (in MAME its fetches, in every emulator the levels of its played sequence). Prints the
figures; exits 1 on a failure.

Where each part lives: image_under_test.py (the WAV and the image), fetch_checks.py (the fetches
against the plan), mame_play.py and mednafen_play.py (the runs), level_follow.py (the expected
levels placed in a recording), hifi_modes.py (the tone and the voice).
"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dmc_audio as dmc  # noqa: E402
# The backends reach check, Failure, find_emulator, play_seconds, analyse_audio and
# MIN_AUDIO_SECONDS through this module, their harness.
from checks import Failure, check, find_emulator, print_figures, run_case  # noqa: E402,F401
import hifi_modes  # noqa: E402
from hifi_modes import hifi  # noqa: E402
from image_under_test import PRG_SIZE_FROM, make_image, play_seconds  # noqa: E402
from level_follow import MIN_AUDIO_SECONDS, analyse_audio  # noqa: E402,F401
from mame_play import run_mame  # noqa: E402
from mednafen_play import run_mednafen  # noqa: E402
import fceux  # noqa: E402
import nestopia  # noqa: E402

# Emulators with a module of their own: add_arguments(parser), run(args, img, work, harness).
BACKENDS = {"nestopia": nestopia, "fceux": fceux}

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
    parser.add_argument("--hifi-song", type=float, help="seconds of a synthetic song, by --hifi")
    parser.add_argument("--reset-and-replay", action="store_true")
    parser.add_argument("--maker", help="make_image, to rebuild the image for --board/--plan/--title")
    parser.add_argument("--board", choices=("mapper17", "mmc3", "mmc5"), default="mapper17")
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
        parser.error("give --sample, --hifi-tone, --hifi-voice, --hifi-song, or --rate with "
                     "--seconds, --banks or --q")
    if not args.maker and (args.board != "mapper17" or args.plan != "chosen" or args.title):
        parser.error("--board, --plan and --title need --maker")
    if hifi(args) and not args.maker:
        parser.error("--hifi-tone, --hifi-voice and --hifi-song need --maker, which states the "
                     "tool's played sequence")
    work = tempfile.mkdtemp(prefix=f"tonerom-{args.emulator}-")

    def case():
        img = make_image(args, work)
        print(f"image: {img.board}, {img.banks16} x 16 KiB, Q {img.q}, {img.stream_length} "
              f"stream bytes, rate index {img.rate_index}, "
              f"{'fixed' if img.fixed_plan else 'chosen'} plan, {play_seconds(img):.3f} s")
        if args.emulator in BACKENDS:
            figures = BACKENDS[args.emulator].run(args, img, work, sys.modules[__name__])
        else:
            figures = RUNNERS[args.emulator](args, img, work)
        hifi_modes.check_recording(args, img, work, figures)
        print_figures(figures)
        if "lost_ms" in figures:
            period_ms = dmc.period_seconds(img.rate_index) * 1000
            # Measuring error: a sample of 48 kHz, and 0.5 ppm of the emulator's clock.
            error_ms = 1000 / 48000 + 0.5e-3 * play_seconds(img)
            allowed = args.max_lost_periods_per_restart * figures["restarts"] * period_ms + error_ms
            check(figures["lost_ms"] <= allowed,
                  f"{figures['lost_ms']:.3f} ms lost to late restarts, {allowed:.3f} allowed")
            check(figures["lost_ms"] >= -error_ms, f"played {-figures['lost_ms']:.3f} ms short")

    return run_case(work, case)


if __name__ == "__main__":
    sys.exit(main())
