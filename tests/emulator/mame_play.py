"""MAME's run: the image played with mame_watch.lua logging the DMC's fetches, the $4011 writes,
the progress bar and the end screen, with a soft reset mid-play and a press of A after the end
when asked; then the fetches, the level's rise, the screen, its tiles and the recorded audio
checked."""

import os

import dmc_audio as dmc
from checks import Failure, check
from fetch_checks import check_fetch_order, check_level_writes
from hifi_modes import sound_options
from image_under_test import play_seconds
from level_follow import MIN_AUDIO_SECONDS, analyse_audio
from mame_run import run_mame_script

HERE = os.path.dirname(os.path.abspath(__file__))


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
    plays, current, events, bars, screen, tiles = [], [], [], [], [], b""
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
        elif kind == "T":
            tiles = bytes.fromhex(rest[0])
        elif kind == "E":
            break
    plays.append(current)
    levels.append(current_levels)
    return plays, levels, events, bars, screen, tiles


def check_tiles(args, img, tiles):
    """The tiles the PPU reads are the built CHR ROM's (tonerom-tiles.chr, beside the player
    file): on MMC5 from the image's CHR ROM, on the other boards as the player uploaded them to
    CHR RAM, where the menu's cursor tile stays blank."""
    built = open(os.path.join(os.path.dirname(os.path.abspath(args.player)),
                              "tonerom-tiles.chr"), "rb").read()[:0x400]
    if img.board != "mmc5":
        cursor = 16 * (ord(">") - 0x20)
        built = built[:cursor] + bytes(16) + built[cursor + 16:]
    check(tiles == built, "the pattern table's first 1 KiB is not the built tiles' "
                          f"({sum(a != b for a, b in zip(tiles, built))} bytes differ)")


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


def run_mame(args, img, work):
    length = play_seconds(img)
    env = dict(os.environ, HOME=work, TONEROM_LOG=os.path.join(work, "fetch.log"),
               TONEROM_BOARD=img.board)
    seconds = length + 1.5
    if args.reset_and_replay:
        env["TONEROM_RESET_AT"] = f"{0.3 + length / 2:.3f}"
        env["TONEROM_PRESS_A"] = "1"
        seconds = 0.3 + length / 2 + 2 * length + 2.5
    run, lines = run_mame_script(os.path.join(work, "input.nes"),
                                 os.path.join(HERE, "mame_watch.lua"), work, env,
                                 env["TONEROM_LOG"], seconds, os.path.join(work, "out.wav"))
    if run.returncode:
        print("  (mame crashed at exit after a complete run)")
    plays, levels, events, bars, screen, tiles = split_plays(lines)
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
    check_tiles(args, img, tiles)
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
