"""mednafen's run: the recorded audio against the levels of the stream, or under the fixed plan
of the bytes it plays."""

import math
import os

import dmc_audio as dmc
from checks import check, find_emulator
from fetch_checks import checked_fixed_plan
from hifi_modes import sound_options
from image_under_test import play_seconds
from level_follow import MIN_AUDIO_SECONDS, analyse_audio
import mednafen_run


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
