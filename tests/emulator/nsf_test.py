#!/usr/bin/env python3
"""The NSF the tool writes with --nsf, played in mednafen or FCEUX as NSF players play it.

  nsf_test.py [--emulator mednafen|fceux] [--nsfe] --tool TONEROM (--set | --song SECONDS)

--nsfe plays BASE.nsfe instead (mednafen reads NSFe; FCEUX does not). --set: three recordings
made by sox (noise under a tremolo, a sweep over noise, a pluck) become
one image and BASE.nsf; each track (chosen by the header's first track, in a copy) is played from
INIT. --song: one recording of SECONDS seconds. The emulator's recording (FCEUX's under a
private Xvfb display, as fceux.py runs it) must follow the levels of the
bytes the image plays of that recording (its menu table or parameter block and BASE.snd, by the
fixed plan stated in plans.py) stretch by stretch from its start to its end, with no time lost
(a gap or a chunk played twice is 8 DMC periods or more), and then stay silent. Prints the
figures; exits 1 on a failure.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checks  # noqa: E402
import dmc_audio as dmc  # noqa: E402
import fceux  # noqa: E402
from checks import check, find_emulator, find_program, print_figures, run_case  # noqa: E402
from level_follow import analyse_audio  # noqa: E402
import mednafen_run  # noqa: E402
from plans import fixed_plan  # noqa: E402

RATE_INDEX = 15
NEUTRAL_BYTE = 0x55
RAMP_SECONDS = 0.030


def sox(work, arguments):
    sox_path = find_program("sox", "sox")
    subprocess.run([sox_path] + arguments, cwd=work, check=True)


def recordings(work, args):
    """The files to convert, made by sox: (name, title)."""
    if args.song:
        sox(work, ["-n", "-r", "44100", "-b", "16", "-c", "2", "song.flac", "synth", str(args.song),
                   "brownnoise", "sine", "110-880", "tremolo", "2", "60", "vol", "0.5"])
        return ["song.flac"]
    sox(work, ["-n", "-r", "22050", "-b", "16", "-c", "1", "a.wav", "synth", "1.5", "brownnoise",
               "tremolo", "3", "90", "vol", "0.7"])
    sox(work, ["-n", "-r", "44100", "-b", "16", "-c", "2", "Bee.wav", "synth", "4.2", "sine",
               "200-3000", "brownnoise", "vol", "0.4"])
    sox(work, ["-n", "-r", "8000", "-b", "16", "-c", "1", "c.wav", "synth", "0.4", "pluck", "C3",
               "vol", "0.8"])
    return ["a.wav", "Bee.wav", "c.wav"]


def played_of_image(work, base, count):
    """The bytes the image plays of each of its `count` recordings."""
    prg = open(os.path.join(work, base + ".nes"), "rb").read()[16:]
    area = open(os.path.join(work, base + ".snd"), "rb").read()
    places = []
    if count == 1:
        places.append((0, prg[0x1000] * 256 + prg[0x1001]))
    for i in range(count if count > 1 else 0):
        start = 8192 * prg[0x1040 + i] + 64 * prg[0x1080 + i] - 0x2000
        places.append((start, prg[0x10C0 + i] * 256 + prg[0x1100 + i]))
    played = []
    for start, q in places:
        window = start - start % dmc.WINDOW
        plan = fixed_plan(q, start % dmc.WINDOW // 16)
        played.append(bytes(NEUTRAL_BYTE if i < 0 else area[window + i] for i in plan))
    return played


def play_track(args, work, nsf, track, seconds):
    """The emulator's recording of track `track` (from 0) of `nsf`, from INIT, for `seconds`."""
    data = bytearray(open(nsf, "rb").read())
    if args.nsfe:
        # The INFO chunk comes first: its data from byte 12, the track count at 8, the first
        # track (from 0) at 9.
        check(data[:4] == b"NSFE" and data[8:12] == b"INFO" and data[12 + 8] > track,
              f"{nsf}: not an NSFe of {track + 1} tracks")
        data[12 + 9] = track
    else:
        check(data[:5] == b"NESM\x1a" and data[6] > track, f"{nsf}: not an NSF of {track + 1} tracks")
        data[7] = track + 1  # the track an NSF player starts with, from 1
    run_dir = os.path.join(work, f"track{track + 1}")
    os.mkdir(run_dir)
    name = "track.nsfe" if args.nsfe else "track.nsf"
    copy = os.path.join(run_dir, name)
    open(copy, "wb").write(bytes(data))
    if args.emulator == "fceux":
        fs, y, _ = fceux.record(checks, run_dir, fceux.frames_for(seconds), image=name,
                                screen=False)
        return fs, y
    return dmc.read_wav(mednafen_run.record(find_emulator("mednafen"), copy, seconds, run_dir, check))


def silent_after(stage, fs, y, end_s):
    """The largest sample-to-sample step of the recording from end_s on: the fall is over and
    only mednafen's high-pass returning to 0 is left."""
    tail = y[int(end_s * fs):]
    check(len(tail) > fs // 4, "the recording ends before the track's rest")
    return max(abs(b - a) for a, b in zip(tail, tail[1:]))


def follow_track(args, work, nsf, track, played):
    period = dmc.period_seconds(RATE_INDEX)
    seconds = len(played) * 8 * period
    fs, y = play_track(args, work, nsf, track, int(seconds + 2 * RAMP_SECONDS + 1.5) + 1)
    stage = fceux.Stage() if args.emulator == "fceux" else dmc.MEDNAFEN
    img = types.SimpleNamespace(rate_index=RATE_INDEX, q=(len(played) - 1) // 16,
                                stream_length=len(played))
    figures = analyse_audio(img, stage, dmc.levels(played), fs, y, pure=False,
                            segments=max(40, min(400, int(seconds * 10))))
    # Every byte is in the levels: time lost is a gap or a chunk played twice.
    check(abs(figures["lost_ms"]) < 8 * period * 1000 / 2,
          f"track {track + 1}: {figures['lost_ms']:.3f} ms lost or gained")
    check(figures["worst_r2"] > 0.9, f"track {track + 1}: a stretch matches at r² {figures['worst_r2']:.3f}")
    step = silent_after(stage, fs, y, figures["start_s"] + seconds + 3 * RAMP_SECONDS)
    check(step < 30, f"track {track + 1}: the recording sounds after its end (steps of {step})")
    return figures


def case(args, work):
    files = recordings(work, args)
    base = "song" if args.song else "set"
    command = [args.tool, "--nsf", "-q", "-o", base] + files
    done = subprocess.run(command, cwd=work, capture_output=True, text=True)
    check(done.returncode == 0, f"{' '.join(command)}: {done.stderr}")
    nsf = os.path.join(work, base + (".nsfe" if args.nsfe else ".nsf"))
    for track, played in enumerate(played_of_image(work, base, len(files))):
        print(f"track {track + 1}: {len(played)} bytes, {len(played) * 8 * dmc.period_seconds(RATE_INDEX):.2f} s")
        print_figures(follow_track(args, work, nsf, track, played))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", choices=("mednafen", "fceux"), default="mednafen")
    parser.add_argument("--nsfe", action="store_true", help="play BASE.nsfe (mednafen reads it)")
    kind = parser.add_mutually_exclusive_group(required=True)
    kind.add_argument("--set", action="store_true")
    kind.add_argument("--song", type=float)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tonerom-nsf-")
    return run_case(work, lambda: case(args, work))


if __name__ == "__main__":
    sys.exit(main())
