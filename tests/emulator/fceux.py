"""FCEUX 2.6 (Qt) as an emulator for the tests, on a private Xvfb display.

fceux_watch.lua holds the first frame until the WAV recorder runs (a hotkey typed with
xdotool), logs every DMC chunk the player starts with the bytes the CPU sees at the chunk's
addresses, and the screen at the end. This module checks that the image booted (the player's
screen), that the recording follows the levels of the bytes logged, and what those bytes were:
--fceux-plays stream: the stream, each byte once apart from chunk-boundary repeats and a
window's $E000 byte; --fceux-plays last-16k: the bytes of the last 16 KiB of PRG at
$C000-$FFFF whatever the player selects, which is how FCEUX runs mapper 17 (another board,
which ignores the bank registers $4504-$4507). With --reset-and-replay the script presses the
console's reset halfway through the first play (emu.softreset) and A half a second after the
replay's end (joypad.set): each of those plays must fetch the whole stream from its first byte,
and the recording from the press of A on must follow it.

Called by emutest.py, which makes the image and judges the playing time; `harness` is that
module (check, find_emulator, analyse_audio, play_seconds).
"""

import contextlib
import glob
import math
import os
import shutil
import signal
import subprocess
import time

import dmc_audio as dmc
from plans import played_bytes
from screen_text import check_end_screen

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME_HZ = dmc.CPU_HZ / 29780.5
CONFIG = """SDL.Sound.Rate = 48000
SDL.Sound.Quality = 1
SDL.Sound.LowPass = 0
SDL.OpenGL = 0
SDL.WavFilePath = {wav}
SDL.Hotkeys.RecordWav = Ctrl+Shift+W
SDL.Hotkeys.StopWav = Ctrl+Shift+S
"""


class Stage(dmc.OutputStage):
    """FCEUX's output: the console's non-linear DAC, then its DC filter: two accumulators of
    time constants 1/94 s and 1/24 s, the second fed with the input less the first, and the
    input less both, sign inverted, as the output (r² 0.9995 over 20 ms of a recording)."""

    def __init__(self):
        super().__init__("fceux", dmc.HARDWARE_ORDER, 0.00348, 1 / 24, 0.0)

    def expected(self, level_seq, period, fs, t0, j0, count):
        start = max(0, j0 - int(5 * self.tau * fs))
        x = dmc.box_average(level_seq, self.dac_table, period, fs, t0, start, j0 + count - start)
        fast, slow = 94 / fs, 24 / fs
        acc1, acc2 = x[0], 0.0
        out = []
        for v in x:
            acc1 += (v - acc1) * fast
            acc2 += (v - acc1 - acc2) * slow
            out.append(acc1 + acc2 - v)
        return out[j0 - start:]


def add_arguments(parser):
    parser.add_argument("--fceux-plays", choices=("stream", "last-16k"), default="stream",
                        help="fceux: what the DMC must fetch")


@contextlib.contextmanager
def xvfb(harness):
    """A display of our own: Xvfb picks a free number and writes it to a pipe."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                               "-screen", "0", "640x480x24"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    try:
        harness.check(number.isdigit(), "Xvfb did not start")
        yield f":{number}"
    finally:
        server.terminate()
        server.wait(timeout=30)


def wait_for(harness, what, condition, proc, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        harness.check(proc.poll() is None, f"fceux exited with {proc.returncode} before {what}")
        harness.check(time.monotonic() < deadline, f"fceux: no {what} in {seconds} s")
        time.sleep(0.05)


def log_lines(path):
    return open(path).read().splitlines() if os.path.exists(path) else []


def start_recorder(harness, display, proc, log, wav_folder):
    """Types the recorder's hotkey, then Pause, into the window once the script has paused.
    A key typed before the window takes the focus is lost: each is typed again until it shows
    (the WAV file, the script's resume line), slowly enough that Pause does not toggle back."""
    env = dict(os.environ, DISPLAY=display)
    # The main window is "FCEUX 2.6.5"; the search ignores case, and Qt's hidden "fceux"
    # windows take no keys.
    try:
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                "^FCEUX [0-9]"], env=env, capture_output=True, text=True,
                               timeout=30)
    except subprocess.TimeoutExpired:
        found = None
    harness.check(found and found.returncode == 0 and found.stdout.split(), "no FCEUX window")
    window = found.stdout.split()[0]
    # Qt takes only typed keys (XTEST) at the focused window, not sent events.
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=30)
    for key, what, shown in (
            ("ctrl+shift+w", "WAV file", lambda: glob.glob(os.path.join(wav_folder, "*.wav"))),
            ("Pause", "resume", lambda: "R" in log_lines(log))):
        for _ in range(10):
            subprocess.run(["xdotool", "key", key], env=env, timeout=30)
            try:
                wait_for(harness, what, shown, proc, 2)
                break
            except harness.Failure:
                harness.check(proc.poll() is None, f"fceux exited with {proc.returncode}")
        harness.check(shown(), f"fceux: no {what} after ten presses of {key}")


def wav_complete(path):
    """FCEUX writes the sizes into the header when it closes the recording."""
    with open(path, "rb") as wav:
        header = wav.read(8)
    return len(header) == 8 and int.from_bytes(header[4:8], "little") + 8 == os.path.getsize(path)


def record(harness, work, frames, reset_frame=None, press_frame=None, presses=(),
           image="input.nes", screen=True):
    """Runs work/image: (sample rate, samples, log lines). presses: (frame, button) more.
    screen: the screen rows logged at the end (not of an NSF, which has none)."""
    fceux = harness.find_emulator("fceux")
    for tool, package in (("Xvfb", "xvfb"), ("xdotool", "xdotool")):
        harness.check(shutil.which(tool), f"{tool} is not installed (Debian package {package}): "
                                          "this test cannot run")
    home, wav_folder = os.path.join(work, "fceux-home"), os.path.join(work, "wav")
    os.makedirs(os.path.join(home, ".fceux"))
    os.makedirs(wav_folder)
    with open(os.path.join(home, ".fceux", "fceux.cfg"), "w") as config:
        config.write(CONFIG.format(wav=wav_folder))
    log = os.path.join(work, "fceux.log")
    with xvfb(harness) as display:
        env = dict(os.environ, DISPLAY=display, FCEUX_HOME=home, HOME=work, XDG_RUNTIME_DIR=work,
                   SDL_AUDIODRIVER="dummy", TONEROM_LOG=log, TONEROM_FRAMES=str(frames))
        if reset_frame is not None:
            env.update(TONEROM_RESET_FRAME=str(reset_frame), TONEROM_PRESS_A_FRAME=str(press_frame))
        env["TONEROM_PRESSES"] = " ".join(f"{frame}:{button}" for frame, button in presses)
        if not screen:
            env["TONEROM_SCREEN"] = "none"
        with open(os.path.join(work, "fceux.out"), "wb") as out:
            proc = subprocess.Popen([fceux, "--loadlua", os.path.join(HERE, "fceux_watch.lua"),
                                     os.path.join(work, image)], cwd=work, env=env,
                                    stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            wait_for(harness, "pause", lambda: log_lines(log)[:1] == ["P"], proc, 60)
            start_recorder(harness, display, proc, log, wav_folder)
            wait_for(harness, "end of the log", lambda: log_lines(log)[-1:] == ["E"], proc,
                     60 + frames / 60)
            wav = glob.glob(os.path.join(wav_folder, "*.wav"))[0]
            # The recorder writes the WAV's sizes when it stops; FCEUX may hang on its way out,
            # so it is stopped while the script holds the game paused, then killed.
            subprocess.run(["xdotool", "key", "ctrl+shift+s"], env=dict(env), timeout=30)
            wait_for(harness, "complete WAV file", lambda: wav_complete(wav), proc, 30)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=30)
    fs, y = dmc.read_wav(wav)
    return fs, y, log_lines(log)


# ---- what the log shows --------------------------------------------------------------------


def parse_log(lines):
    """([[(start register, length register, bytes)] of each play], [(event, frame)] of the soft
    resets "T" and presses of A "A" that cut the plays, screen rows)."""
    plays, events, screen = [[]], [], []
    for line in lines:
        kind, *rest = line.split(" ", 1)
        if kind == "C":
            _, start, length, data = rest[0].split()
            plays[-1].append((int(start), int(length), bytes.fromhex(data)))
        elif kind in ("T", "A"):
            events.append((kind, int(rest[0])))
            plays.append([])
        elif kind == "S":
            screen.append(rest[0][3:])
    return plays, events, screen


def stream_of(chunks):
    """The chunks' bytes less the ones the chunk plan plays twice: a chunk's first byte when it
    starts at the previous chunk's last address, and the byte at $E000 that ends a window."""
    out = bytearray()
    previous_last = None
    for start, length, data in chunks:
        first = 0xC000 + 64 * start
        skip = 1 if first == previous_last else 0
        last = first + 16 * length
        end = len(data) - (1 if last == 0xE000 else 0)
        out += data[skip:end]
        previous_last = last
    return bytes(out)


def last_16k_view(img, start, length):
    """What $C000 + 64 start onward shows when the last 16 KiB of PRG sits at $C000-$FFFF."""
    base = len(img.prg) - 0x4000 + 64 * start
    return img.prg[base:base + 16 * length + 1]


def frames_for(seconds):
    return math.ceil(seconds * FRAME_HZ)


def check_play(args, img, harness, chunks, whole=True):
    """The bytes one play fetched: what the board shows at each chunk's addresses, the whole
    stream (or, for a play cut short, its beginning), chunked as the image's plan has it.
    Returns the levels they play."""
    harness.check(chunks, "the player started no DMC chunk")
    heard = stream_of(chunks)
    played = b"".join(data for _, _, data in chunks)
    if args.fceux_plays == "stream":
        due = img.stream if whole else img.stream[:len(heard)]
        harness.check(heard == due and heard, f"the DMC fetched {len(heard)} bytes that are not "
                                              f"the {len(due)} of the stream")
        plan = played_bytes(img)
        harness.check(played == (plan if whole else plan[:len(played)]),
                      f"the chunks are not the {'fixed' if img.fixed_plan else 'chosen'} plan's")
    else:
        harness.check(all(data == last_16k_view(img, start, length)
                          for start, length, data in chunks),
                      "the DMC fetched bytes other than the last 16 KiB of PRG")
        harness.check(heard != img.stream, "the DMC fetched the stream: FCEUX's board changed")
    return dmc.levels(played)


def check_replays(args, img, harness, work):
    """A soft reset halfway through the first play, then A half a second after the replay's
    end: both plays fetch the whole stream, the first was cut short, and the recording from the
    press of A on follows the replay (the recording starts at frame 1)."""
    length = harness.play_seconds(img)
    reset = frames_for(0.3 + length / 2)
    press = reset + frames_for(length + 1.5)
    fs, y, lines = record(harness, work, press + frames_for(length + 1.5), reset, press)
    plays, events, screen = parse_log(lines)
    check_end_screen(img, harness, screen)
    harness.check(events == [("T", reset), ("A", press)], f"events {events}: not a soft reset "
                                                          f"at frame {reset}, then A at {press}")
    harness.check(len(stream_of(plays[0])) < img.stream_length, "the soft reset came after the end")
    check_play(args, img, harness, plays[0], whole=False)
    check_play(args, img, harness, plays[1])
    level_seq = check_play(args, img, harness, plays[2])
    cut = round((press - 1) * fs / FRAME_HZ)
    figures = harness.analyse_audio(img, Stage(), level_seq, fs, y[cut:], pure=False)
    figures["reset_after_bytes"] = len(stream_of(plays[0]))
    figures["chunks_per_play"] = [len(play) for play in plays]
    return figures


def run(args, img, work, harness):
    if args.reset_and_replay:
        return check_replays(args, img, harness, work)
    fs, y, lines = record(harness, work, frames_for(harness.play_seconds(img) + 1.5))
    plays, events, screen = parse_log(lines)
    check_end_screen(img, harness, screen)
    harness.check(not events and len(plays) == 1, f"unexpected events {events}")
    level_seq = check_play(args, img, harness, plays[0])
    figures = harness.analyse_audio(img, Stage(), level_seq, fs, y, pure=False)
    figures["chunks"] = len(plays[0])
    return figures
