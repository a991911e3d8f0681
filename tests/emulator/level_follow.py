"""Places the expected levels in a recording: where they start, then stretch by stretch, giving
the playing time, the time lost to late chunk restarts and, over the whole play, one gain's SNR."""

import math

import dmc_audio as dmc
from checks import check

MIN_AUDIO_SECONDS = 0.3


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


def restarts(img):
    """Chunks after the first: three per full window, one to three in the last."""
    return 3 * (img.q // 512) + (1 if img.q % 512 <= 255 else 2 if img.q % 512 <= 507 else 3) - 1
