"""The hifi run's recordings: a 440 Hz tone, judged by its pitch and length, a spoken voice,
judged stretch by stretch and as a whole through one gain (its SNR against the output model),
and a song, which the emulator's own checks judge as they judge any image of the fixed plan."""

import math
import os

import dmc_audio as dmc
from checks import check

HIFI_TONE_HZ = 440
# The least SNR of a voice's recording against the levels of its played sequence through the
# emulator's output stage, one gain over the whole play followed. The stretches' own floor, r²
# 0.8, is 6 dB. Measured: mednafen near 17.5 dB (it resamples to 48 kHz through a filter of
# its own, which the box average does not follow near 16 kHz, where the encoder's noise lies),
# MAME near 27; the same recordings against their levels placed one period late, 3 to 4 dB, a
# byte (8 periods) late or without the plan's repeated bytes, below 0, and in mednafen with one
# stream byte played as $00, under 10.
HIFI_VOICE_MIN_SNR_DB = 12.0


def hifi(args):
    """Whether the hifi run makes the image (from a song, a tone or a voice)."""
    return bool(args.hifi_song or args.hifi_tone or args.hifi_voice)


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


def sound_options(args):
    """analyse_audio's options for the recording's sound. A voiced sound repeats itself every
    pitch period (about 8 ms), so 50 ms of it also match a period away: 0.2 s spans a change
    of pitch, and the pauses between words hold the encoder's idle pattern. A voice is judged
    over the whole play, too."""
    if not args.hifi_voice:
        return {}
    return {"start_stretch_s": 0.2, "skip_idle": True, "one_gain": True}


def check_recording(args, img, work, figures):
    """The hifi run's own checks of the recording, added to figures: a tone's pitch and length,
    a voice's windows and its SNR through one gain."""
    if args.hifi_tone:
        # A pure tone repeats itself every period: level_follow's alignment cannot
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
