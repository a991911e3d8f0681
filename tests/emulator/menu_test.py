#!/usr/bin/env python3
"""The menu player of an image of several recordings, driven by its buttons in an emulator.

  menu_test.py --emulator mame|nestopia|fceux|mednafen --maker MAKE_IMAGE
               --board mapper17|mmc3|mmc5 --case three|edges|scroll|far [--tool TONEROM]
               [--frontend RETRO_FRONTEND --core nestopia_libretro.so]

The three recordings of "three" are made by the tool (tonerom --hifi -o set FILE1 FILE2 FILE3,
from files sox makes; the table read back from the image); the others by make_image --menu,
which packs recordings of random delta bytes, each its own Q, rate and title, through the same
builder, so that their starts can be chosen. Each recording plays by the fixed plan from where
it starts (plans.fixed_plan from its first unit, checked against the tool's played_sequence).

three (MAME): the titles on the menu; Down and A play the second recording (its fetches are
its played sequence, and the playing screen shows its title, length and rate); at its end the
menu is back with the cursor on the next one; Start plays from the first to the last in order;
B stops a recording within a frame, the settle chunk brings the level down from $E000, and
the menu is back; the next play raises the level from 0 again; a soft reset mid-play brings the
menu back with the cursor on the first, and nothing more is fetched.
edges (MAME): Start plays four recordings whose plans from their starts lie at the edges: one
byte; from unit 4, three chunks, a full window and one byte; from unit 4, two chunks; from unit
508, a first window of one chunk.
scroll (MAME): more recordings than rows: the list scrolls as a held Down repeats to the last
row and a held Up back to the first; A plays the last recording.
far (MAME, MMC5): Down and A play a recording that starts past 512 KiB, then A the next one.
three (Nestopia): the same menu driven through the tests' libretro front end: the menu's
titles, Down and A play the second recording (its screen, and the audio follows its levels),
its end brings the menu back with the cursor on the next one, B with the cursor on it, Start
ends on the last one, a soft reset mid-play shows the first.
three (FCEUX, MMC3 or MMC5): Down and A play the second recording (the chunks started hold its played
sequence, the audio follows it), and its end brings the menu back on the next one.
three (mednafen, in real time, its keys typed under Xvfb): Down held to the last, A plays it
(the audio follows its levels), the menu silent before.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dmc_audio as dmc  # noqa: E402
from checks import check, find_emulator, print_figures, run_case  # noqa: E402
from mame_run import run_mame_script  # noqa: E402
from plans import fixed_plan  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME_S = 29780.5 / dmc.CPU_HZ
LIST_ROW, MENU_ROWS, CURSOR_COL, TITLE_COL = 6, 20, 1, 3
SETTLE = list(range(0xE000, 0xE021))  # the neutral byte and the 32 settle bytes

# Made by make_image --menu: (Q, rate index, title given, title shown).
CASES = {
    "scroll": [(8 + i, 15, f"track {i + 1:02}", f"TRACK {i + 1:02}") for i in range(25)],
    # The plan from a start at its edges: one byte; from unit 4 a first window of three chunks,
    # a full one, then a last window of one byte; from unit 4 two chunks in one window; from unit
    # 508 a first window of one chunk of 65 bytes, then a full one and part of a third.
    "edges": [(0, 15, "one byte", "ONE BYTE"), (1020, 15, "three windows", "THREE WINDOWS"),
              (500, 13, "two chunks", "TWO CHUNKS"), (600, 15, "from 508", "FROM 508")],
    # Past 512 KiB: after a first recording of 528,001 bytes the others start in bank 65 of
    # 8 KiB, which only MMC5's seven bank bits reach.
    "far": [(33000, 15, "long one", "LONG ONE"), (300, 15, "past half", "PAST HALF"),
            (200, 12, "last", "LAST")],
}


# Made by the tool's hifi run (tonerom --hifi -o set FILE...): (file name, seconds, what sox
# makes, title shown). The second one crosses into the next window. The audio is followed
# stretch by stretch, which a steady tone cannot place: the second is a sweep, the third noise.
TOOL_SETS = {
    "three": [("first one.wav", 1.0, ["sine", "440"], "FIRST ONE"),
              ("second_two.wav", 2.0, ["sine", "300-900"], "SECOND TWO"),
              ("third.wav", 0.7, ["brownnoise"], "THIRD")],
}


class MenuImage:
    """The image of several recordings under test, and where each recording starts: made by
    the tool from files sox makes (TOOL_SETS), or by make_image --menu from random delta bytes
    placed at will (CASES). recordings: (Q, rate index, title given, title shown) each."""

    def __init__(self, work, board, case):
        self.path = os.path.join(work, "set.nes")
        if case in TOOL_SETS:
            self.make_by_tool(work, board, TOOL_SETS[case])
        else:
            self.make_by_maker(work, board, CASES[case])
        self.image = dmc.Image(self.path)
        self.prg = self.image.prg
        check(self.prg[0x1000] == len(self.recordings), "the table's count is not the set's")

    def make_by_maker(self, work, board, recordings):
        rnd = random.Random(len(recordings))
        command = [ARGS.maker, "--menu", "set", board]
        for i, (q, rate, title, _) in enumerate(recordings):
            path = os.path.join(work, f"r{i}.snd")
            with open(path, "wb") as out:
                out.write(bytes(rnd.randrange(256) for _ in range(16 * q + 1)))
            command += [path, str(rate), title]
        run = subprocess.run(command, cwd=work, capture_output=True, text=True, timeout=60)
        check(run.returncode == 0, f"make_image failed: {run.stderr[-500:]}")
        self.recordings = recordings
        self.starts = [tuple(map(int, line.split()[:2])) for line in run.stdout.splitlines()]
        check(len(self.starts) == len(recordings), "make_image did not place every recording")

    def make_by_tool(self, work, board, files):
        for name, seconds, synth, _ in files:
            made = subprocess.run(["sox", "-R", "-n", "-r", "44100", "-b", "16", "-c", "1", name,
                                   "synth", str(seconds), *synth, "vol", "0.5"], cwd=work,
                                  capture_output=True, timeout=60)
            check(made.returncode == 0, f"sox failed: {made.stderr[-300:]!r}")
        mapper = {"mapper17": "17", "mmc3": "4", "mmc5": "5"}[board]
        run = subprocess.run([ARGS.tool, "--hifi", "-q", "--mapper", mapper, "-o", "set",
                              *[name for name, *_ in files]], cwd=work, capture_output=True,
                             text=True, stdin=subprocess.DEVNULL, timeout=300)
        check(run.returncode == 0, f"tonerom failed ({run.returncode}): {run.stdout[-500:]}")
        prg = dmc.Image(self.path).prg
        self.starts = [(prg[0x1040 + i], prg[0x1080 + i]) for i in range(len(files))]
        self.recordings = [(prg[0x10C0 + i] * 256 + prg[0x1100 + i], prg[0x1140 + i] & 0x0F,
                            name, shown) for i, (name, _, _, shown) in enumerate(files)]
        check(all(prg[0x1140 + i] & 0x80 for i in range(len(files))),
              "the tool's set is not under the fixed plan")

    def played(self, i):
        """PRG offsets recording i fetches, the $E000 byte as the last bank's first: the fixed
        plan from its start, which must be the tool's own (make_image --played Q START)."""
        q = self.recordings[i][0]
        bank, unit = self.starts[i]
        plan = fixed_plan(q, 4 * unit)
        start = (bank - 1) * dmc.WINDOW + 64 * unit
        tool = subprocess.run([ARGS.maker, "--played", str(q), str(start)], capture_output=True,
                              text=True, timeout=60)
        check(tool.returncode == 0 and [-1 if k < 0 else k + 64 * unit
                                        for k in map(int, tool.stdout.split())] == plan,
              f"the tool's played_sequence({q}, {start}) is not the plan of the chunk rules")
        neutral = self.image.last_bank * dmc.WINDOW
        return [neutral if k < 0 else bank * dmc.WINDOW + k for k in plan]

    def menu_rows(self, top, cursor):
        """The list's rows as the menu draws them (30 rows from the top of the screen)."""
        rows = {3: " " * 11 + "SOUND TEST", 27: "    A: PLAY    START: PLAY ALL"}
        for r in range(MENU_ROWS):
            i = top + r
            if i < len(self.recordings):
                mark = ">" if i == cursor else " "
                rows[LIST_ROW + r] = " " * CURSOR_COL + mark + " " + self.recordings[i][3]
        return [rows.get(row, "").ljust(32) for row in range(30)]

    def playing_rows(self, i):
        """The lines the playing screen must show for recording i."""
        q, rate, _, title = self.recordings[i]
        tenths = round((16 * q + 1) * 8 * dmc.PERIODS[rate] * 10 / dmc.CPU_HZ)
        return [(" " * ((32 - len(title)) // 2) + title).ljust(32),
                f"{tenths // 10}.{tenths % 10} SECONDS", f"{dmc.rate_hz(rate)} HZ"]


# ---- MAME ---------------------------------------------------------------------------------


def run_mame(img, work, events, seconds, board):
    """The log's spans (parse_log); MAME's recording is work/out.wav."""
    env = dict(os.environ, HOME=work, TONEROM_LOG=os.path.join(work, "menu.log"),
               TONEROM_BOARD=board, TONEROM_EVENTS=" ".join(events))
    _, lines = run_mame_script(img.path, os.path.join(HERE, "menu_watch.lua"), work, env,
                               env["TONEROM_LOG"], seconds, os.path.join(work, "out.wav"))
    return parse_log(img, lines)


def parse_log(img, lines):
    """The log cut at each press (and the soft reset) into spans: (what started it, the PRG
    offsets fetched, the settle addresses fetched, the levels written, the screens taken, the
    emulated time it started)."""
    spans = [["power-on", [], [], [], [], 0.0]]
    screen = None
    for line in lines:
        kind, _, rest = line.partition(" ")
        span = spans[-1]
        if kind == "F":
            bank, address, data = rest.split()
            offset = img.image.offset_of(int(bank), int(address, 16))
            check(0 <= offset < len(img.prg) and img.prg[offset] == int(data, 16),
                  f"a fetch at {address} in bank {bank} read {data}, the image holds other data")
            span[1].append(offset)
        elif kind == "G":
            span[2].append(int(rest.split()[0], 16))
        elif kind == "L":
            span[3].append(int(rest.split()[1]))
        elif kind == "P":
            _, what, time_s = rest.split()
            spans.append([what, [], [], [], [], float(time_s)])
        elif kind == "S":
            if rest.startswith("00 "):
                screen = []
                span[4].append(screen)
            screen.append(rest[3:].ljust(32))
    return spans


def check_screen(screen, wanted, what):
    check(screen == wanted, f"{what}: the screen shows\n" + "\n".join(screen)
          + "\nnot\n" + "\n".join(wanted))


def check_playing_screen(img, screen, i):
    rows = img.playing_rows(i)
    check(screen[4] == rows[0], f"the playing screen's title row is {screen[4]!r}")
    text = "\n".join(screen)
    for wanted in rows[1:]:
        check(wanted in text, f"the playing screen lacks {wanted!r}:\n{text}")


def check_ramp(levels, what):
    check(levels[:65] == list(range(65)),
          f"{what}: the level before the first byte went {levels[:70]}, not 0 to 64 a step at a time")


def mame_three(img, work, board):
    events = ["0.5:screen", "0.7:Down", "1.0:A", "1.5:screen", "3.6:screen", "3.8:Up",
              "4.1:Up", "4.4:Start", "9.0:screen", "9.2:Up", "9.5:A", "10.0:B", "10.5:screen",
              "10.7:A", "11.3:reset", "11.8:screen"]
    spans = run_mame(img, work, events, 12, board)
    whats = [span[0] for span in spans]
    check(whats == ["power-on", "Down", "A", "Up", "Up", "Start", "Up", "A", "B", "A", "reset"],
          f"the presses logged: {whats}")
    power, down, a1, _, _, start, _, a2, b, a3, reset = spans
    check(not power[1] and not down[1], "bytes were fetched while the menu waited")
    check_screen(power[4][0], img.menu_rows(0, 0), "after power-on")
    check(a1[1] == img.played(1), "Down then A: the fetches are not the second recording's "
          f"played sequence ({len(a1[1])} fetched, {len(img.played(1))} due)")
    check_ramp(a1[3], "the first play")
    check_playing_screen(img, a1[4][0], 1)
    check_screen(a1[4][1], img.menu_rows(0, 2), "after the second recording ended")
    check(start[1] == img.played(0) + img.played(1) + img.played(2),
          "Start on the first: the fetches are not the three played sequences in order")
    check(start[3] == [64, 64, 64], f"Start: levels written {start[3]}, not the start level "
          "before each recording")
    check_screen(start[4][0], img.menu_rows(0, 2), "after Start played to the last")
    full = img.played(1)
    check(a2[1] and a2[1] == full[:len(a2[1])] and len(a2[1]) < len(full),
          "A on the second: its fetches until B are not the start of its played sequence")
    rate = img.recordings[1][1]
    per_frame = FRAME_S / (8 * dmc.period_seconds(rate))
    after_b = b[1]
    check(after_b == full[len(a2[1]):len(a2[1]) + len(after_b)],
          "after B the fetches left the played sequence")
    check(len(after_b) <= per_frame + 2,
          f"{len(after_b)} bytes fetched after B: more than a frame's {per_frame:.0f}")
    check(b[2] == SETTLE, f"after B the settle chunk fetched {[hex(a) for a in b[2]]}")
    check(b[3][-1:] == [0], f"after the settle chunk the level writes were {b[3]}, not 0")
    stop = check_quiet_stop(img, work, a2[1] + after_b, a2[5], b[5])
    check_screen(b[4][0], img.menu_rows(0, 1), "after B")
    check(a3[1] == full[:len(a3[1])] and a3[1], "A after B: not the second recording again")
    check_ramp(a3[3], "the play after B")
    check(len(reset[1]) <= 2 * per_frame + 2, f"{len(reset[1])} bytes fetched after the reset")
    check_screen(reset[4][0], img.menu_rows(0, 0), "after the soft reset")
    return {"fetched_after_b": len(after_b), "bytes_per_frame": per_frame,
            "fetched_after_reset": len(reset[1]), **stop}


def check_quiet_stop(img, work, fetched, play_s, stop_s):
    """MAME's recording around a press of B. Its output is linear in the level: the recording's
    range over the play against the range of the fetched bytes' levels gives one level's size.
    After B, while the settle chunk brings the level down to 0 at the slowest rate and the menu
    comes back, no sample may move by more than a DMC step of 2 levels; a stop that wrote a
    level, 8 steps or more from where the recording left it, would."""
    levels = dmc.levels(bytes(img.prg[k] for k in fetched))
    check(levels[-1] >= 16, f"the level at the stop is {levels[-1]}: too close to 0 to show a jump")
    fs, y = dmc.read_wav(os.path.join(work, "out.wav"))
    playing = y[int((play_s + 0.1) * fs):int((stop_s - 0.02) * fs)]
    level_size = (max(playing) - min(playing)) / (max(levels) - min(levels))
    after = max(abs(b - a) for a, b in zip(y[int(stop_s * fs):], y[int(stop_s * fs) + 1:
                                                                   int((stop_s + 0.3) * fs)]))
    # The range runs short of the levels' by up to a third at the fastest rate, whose period is
    # 1.45 samples of 48 kHz: a step of 2 levels can measure 3; one from 16 levels measures 16.
    check(0 < after <= 6 * level_size,
          f"after B the recording moved by {after / level_size:.1f} levels in one sample")
    return {"level_at_stop": levels[-1], "largest_step_after_b_levels": after / level_size}


def mame_scroll(img, work, board):
    last = len(img.recordings) - 1
    events = ["0.5:screen", "0.7:Down:3.5", "4.5:screen", "4.7:A", "5.5:screen", "5.7:Up",
              "6.0:screen", "6.2:Up:3.5", "10.0:screen"]
    spans = run_mame(img, work, events, 11, board)
    whats = [span[0] for span in spans]
    check(whats == ["power-on", "Down", "A", "Up", "Up"], f"the presses logged: {whats}")
    power, down, a, up1, up2 = spans
    top = last - MENU_ROWS + 1
    check_screen(power[4][0], img.menu_rows(0, 0), "after power-on")
    check_screen(down[4][0], img.menu_rows(top, last), "Down held to the last")
    check(a[1] == img.played(last), "A on the last: its fetches are not its played sequence")
    check_screen(a[4][0], img.menu_rows(top, last), "after the last recording ended")
    check_screen(up1[4][0], img.menu_rows(top, last - 1), "one press of Up")
    check_screen(up2[4][0], img.menu_rows(0, 0), "Up held to the first")
    check(not down[1] and not up1[1] and not up2[1], "bytes were fetched while the menu waited")
    return {"recordings": len(img.recordings), "rows": MENU_ROWS}


# ---- Nestopia -----------------------------------------------------------------------------


def nestopia_three(img, work, board):
    import nestopia
    from level_follow import analyse_audio
    from screen_text import read_screen

    class Harness:
        check = staticmethod(check)

    frames = lambda s: round(s / FRAME_S)  # noqa: E731

    def play(until_s, holds, resets=()):
        cmd = [ARGS.frontend, ARGS.core, img.path, str(frames(until_s)),
               os.path.join(work, "out.wav"), "--screen", os.path.join(work, "screen.ppm")]
        for button, at_s in holds:
            cmd += ["--hold", f"{button}:{frames(at_s)}:{frames(at_s) + 3}"]
        for at_s in resets:
            cmd += ["--reset-at", str(frames(at_s))]
        run = subprocess.run(cmd, cwd=work, capture_output=True, timeout=600)
        check(run.returncode == 0, f"retro_frontend exited with {run.returncode}: "
                                   f"{run.stderr[-800:]!r}")
        fs, y = dmc.read_wav(os.path.join(work, "out.wav"))
        return fs, y, read_screen(os.path.join(work, "screen.ppm"))

    nestopia.find_programs(ARGS, Harness)
    _, y, screen = play(0.5, [])
    check_screen(screen, img.menu_rows(0, 0), "Nestopia, after power-on")
    check(not any(y), "Nestopia: the menu is not silent")
    # Down, then A: the second recording, followed through its levels.
    _, _, screen = play(1.5, [("down", 0.5), ("a", 0.8)])
    check_playing_screen(img, screen, 1)
    fs, y, screen = play(3.6, [("down", 0.5), ("a", 0.8)])
    check_screen(screen, img.menu_rows(0, 2), "Nestopia, after the second recording ended")
    second = bytes(img.prg[k] for k in img.played(1))
    q, rate = img.recordings[1][:2]

    # What the audio analysis asks of an image, for the one recording.
    played = types.SimpleNamespace(rate_index=rate, q=q, stream_length=16 * q + 1,
                                   fewest_deviations=lambda: 0)
    start = int(0.8 * fs)
    figures = analyse_audio(played, nestopia.Stage(), dmc.levels(second), fs, y[start:],
                            pure=False, segments=20)
    # B mid-play: the menu is back with the cursor on the second.
    _, _, screen = play(2.5, [("down", 0.5), ("a", 0.8), ("b", 1.5)])
    check_screen(screen, img.menu_rows(0, 1), "Nestopia, after B")
    # Start on the first plays to the last; the cursor ends there. A soft reset: the first.
    _, _, screen = play(7.0, [("start", 0.5)])
    check_screen(screen, img.menu_rows(0, 2), "Nestopia, after Start played to the last")
    _, _, screen = play(3.0, [("down", 0.5), ("a", 0.8)], resets=[1.5])
    check_screen(screen, img.menu_rows(0, 0), "Nestopia, after a soft reset mid-play")
    return {"second_start_s": figures["start_s"], "second_worst_r2": figures["worst_r2"]}


# ---- FCEUX --------------------------------------------------------------------------------


def fceux_three(img, work, board):
    """FCEUX runs the MMC3 board (its mapper 17 is another board): Down and A play the second
    recording; the chunks the player starts hold its played sequence, the audio follows it, and
    at its end the menu is back with the cursor on the next one."""
    import checks
    import fceux
    from level_follow import analyse_audio

    check(board != "mapper17", "FCEUX runs mapper-17 images as another board: MMC3 or MMC5 only")
    down, press = 30, 50
    second = bytes(img.prg[k] for k in img.played(1))
    seconds = len(second) * 8 * dmc.period_seconds(img.recordings[1][1])
    fs, y, lines = fceux.record(checks, work, press + fceux.frames_for(seconds + 1.0),
                                presses=[(down, "down"), (press, "A")], image="set.nes")
    chunks, _, screen = fceux.parse_log(lines)
    check([line.split()[2] for line in lines if line.startswith("K")] == ["down", "A"],
          "FCEUX's script did not press Down, then A")
    played = b"".join(data for _, _, data in chunks[0])
    check(played == second, f"the chunks hold {len(played)} bytes, not the second recording's "
                            f"{len(second)} of its played sequence")
    check_screen(screen, img.menu_rows(0, 2), "FCEUX, after the second recording ended")
    q, rate = img.recordings[1][:2]
    recording = types.SimpleNamespace(rate_index=rate, q=q, stream_length=16 * q + 1,
                                      fewest_deviations=lambda: 0)
    cut = round((press - 1) * fs / fceux.FRAME_HZ)
    figures = analyse_audio(recording, fceux.Stage(), dmc.levels(second), fs, y[cut:],
                            pure=False, segments=20)
    return {"chunks": len(chunks[0]), "start_s": figures["start_s"],
            "worst_r2": figures["worst_r2"]}


# ---- mednafen -----------------------------------------------------------------------------

# mednafen's default keys for controller 1, as X key names for xdotool.
MEDNAFEN_KEYS = {"down": "s", "a": "KP_3"}


def mednafen_three(img, work, board):
    """mednafen has no script or input file: it runs in real time on a private Xvfb display
    and the keys are typed at its window. Down is held twice for a second (its repeat takes the
    cursor to the last recording, whichever hold is seen), then A is typed twice (a press while
    playing is no press): the audio that follows must be the last recording's levels, the menu
    silent before it."""
    import checks
    import fceux
    from level_follow import analyse_audio

    mednafen = find_emulator("mednafen")
    for tool, package in (("Xvfb", "xvfb"), ("xdotool", "xdotool")):
        check(shutil.which(tool), f"{tool} is not installed (Debian package {package})")
    last = len(img.recordings) - 1
    q, rate = img.recordings[last][:2]
    played = bytes(img.prg[k] for k in img.played(last))
    seconds = len(played) * 8 * dmc.period_seconds(rate)
    wav = os.path.join(work, "out.wav")
    recorded = lambda: (os.path.getsize(wav) - 44) / 96000 if os.path.exists(wav) else 0  # noqa

    def wait_until(emulated_s, proc):
        deadline = time.monotonic() + 60 + emulated_s
        while recorded() < emulated_s:
            check(proc.poll() is None, f"mednafen exited with {proc.returncode}")
            check(time.monotonic() < deadline, "mednafen did not record in time")
            time.sleep(0.02)

    with fceux.xvfb(checks) as display:
        env = dict(os.environ, DISPLAY=display, HOME=work, MEDNAFEN_HOME=work,
                   SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE="/dev/null")
        log = open(os.path.join(work, "mednafen.log"), "wb")
        proc = subprocess.Popen([mednafen, "-sound", "1", "-sound.driver", "sdl", "-sound.rate",
                                 "48000", "-video.driver", "softfb", "-soundrecord", wav,
                                 img.path], cwd=work, env=env, stdout=log,
                                stderr=subprocess.STDOUT)
        try:
            wait_until(0.5, proc)
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", ""],
                                   env=env, capture_output=True, text=True, timeout=30)
            check(found.returncode == 0 and found.stdout.split(), "no mednafen window")
            window = found.stdout.split()[-1]
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=30)
            typed = []
            for key, hold in (("down", 1.0), ("down", 1.0), ("a", 0.1), ("a", 0.1)):
                typed.append(recorded())
                subprocess.run(["xdotool", "keydown", MEDNAFEN_KEYS[key]], env=env, timeout=30)
                time.sleep(hold)
                subprocess.run(["xdotool", "keyup", MEDNAFEN_KEYS[key]], env=env, timeout=30)
                time.sleep(0.3)
            wait_until(typed[2] + seconds + 1.0, proc)
        finally:
            proc.send_signal(signal.SIGTERM)  # it finalises the WAV file
            proc.wait(timeout=30)
            log.close()
    fs, y = dmc.read_wav(wav)
    quiet = y[int(0.3 * fs):int(typed[2] * fs)]
    check(max(quiet) - min(quiet) < 64, "mednafen: the menu is not silent before A")
    recording = types.SimpleNamespace(rate_index=rate, q=q, stream_length=16 * q + 1,
                                      fewest_deviations=lambda: 0)
    start = int((typed[2] - 0.1) * fs)
    figures = analyse_audio(recording, dmc.MEDNAFEN, dmc.levels(played), fs, y[start:],
                            pure=False, segments=20)
    return {"a_typed_s": typed[2], "start_s": figures["start_s"],
            "playing_s": figures["playing_s"], "worst_r2": figures["worst_r2"]}


def mame_edges(img, work, board):
    """Start on the first plays every recording, each from its start, in order."""
    check([4 * unit for _, unit in img.starts] == [0, 4, 4, 508],
          f"the recordings start at units {[4 * unit for _, unit in img.starts]}")
    spans = run_mame(img, work, ["0.5:Start", "11.0:screen"], 12, board)
    check([span[0] for span in spans] == ["power-on", "Start"], "the presses logged")
    start = spans[1]
    due = [k for i in range(len(img.recordings)) for k in img.played(i)]
    check(start[1] == due, f"Start: {len(start[1])} fetches, not the {len(due)} of the four "
                           "played sequences in order")
    check_screen(start[4][0], img.menu_rows(0, len(img.recordings) - 1), "after Start")
    return {"fetched": len(start[1])}


def mame_far(img, work, board):
    """Down and A play the second recording, which starts past 512 KiB; its end brings the menu
    back on the third, and A plays that one."""
    check(img.starts[1][0] >= 64, f"the second recording starts in bank {img.starts[1][0]}")
    spans = run_mame(img, work, ["0.5:screen", "0.7:Down", "1.0:A", "1.6:screen", "2.8:screen",
                                 "3.0:A", "3.6:screen", "5.2:screen"], 6, board)
    check([span[0] for span in spans] == ["power-on", "Down", "A", "A"], "the presses logged")
    power, _, a1, a2 = spans
    check_screen(power[4][0], img.menu_rows(0, 0), "after power-on")
    for i, span in ((1, a1), (2, a2)):
        check(span[1] == img.played(i), f"A: the fetches are not recording {i}'s played "
                                        f"sequence ({len(span[1])} fetched)")
        check_playing_screen(img, span[4][0], i)
    check_screen(a1[4][1], img.menu_rows(0, 2), "after the second recording ended")
    check_screen(a2[4][1], img.menu_rows(0, 2), "after the last recording ended")
    return {"second_bank": img.starts[1][0], "fetched": len(a1[1]) + len(a2[1])}


RUNS = {("mame", "three"): mame_three, ("mame", "scroll"): mame_scroll,
        ("mame", "edges"): mame_edges, ("mame", "far"): mame_far,
        ("nestopia", "three"): nestopia_three, ("fceux", "three"): fceux_three,
        ("mednafen", "three"): mednafen_three}


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--emulator", choices=("mame", "nestopia", "fceux", "mednafen"), required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--tool", help="tonerom, which makes the sets of TOOL_SETS")
    parser.add_argument("--board", choices=("mapper17", "mmc3", "mmc5"), required=True)
    parser.add_argument("--case", choices=sorted([*CASES, *TOOL_SETS]), required=True)
    parser.add_argument("--frontend")
    parser.add_argument("--core")
    ARGS = parser.parse_args()
    run = RUNS.get((ARGS.emulator, ARGS.case))
    if run is None:
        parser.error(f"no case {ARGS.case} in {ARGS.emulator}")
    work = tempfile.mkdtemp(prefix=f"tonerom-menu-{ARGS.emulator}-")

    def case():
        img = MenuImage(work, ARGS.board, ARGS.case)
        print(f"image: {ARGS.board}, {img.image.banks16} x 16 KiB, {len(img.recordings)} "
              f"recordings starting at (bank, unit) {img.starts[:4]}")
        print_figures(run(img, work, ARGS.board))

    return run_case(work, case)


if __name__ == "__main__":
    sys.exit(main())
