"""DMC facts and audio comparison for the emulator tests (Python 3 standard library only).

The expected output is rebuilt from the hardware facts: a 7-bit level starting at 64, each
delta bit (lowest bit first) adding or taking 2, a step that would leave 0..127 not taken;
one bit per output period of the rate index. An emulator's recording is compared with that
level sequence after the emulator's own output stage (bit order, non-linear DAC, high-pass),
by finding where stretches of the expected sequence sit in the recording.
"""

import array
import math
import operator
import wave

CPU_HZ = 1789773
PERIODS = [428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54]
RATE_INDEX = {8000: 6, 11025: 9, 12000: 10, 16000: 12, 22050: 13, 24000: 14, 32000: 15}
WINDOW = 8192
HARDWARE_ORDER = tuple(range(8))
# MAME 0.251 fetches a byte when its bit 7 is due and plays that bit first, then bits 0-6;
# a chunk that ends stops before those 7 bits, which the next chunk plays first.
MAME_ORDER = (7, 0, 1, 2, 3, 4, 5, 6)


def period_seconds(rate_index):
    return PERIODS[rate_index] / CPU_HZ


def rate_hz(rate_index):
    return round(CPU_HZ / PERIODS[rate_index])


class Image:
    """An iNES image as the tool writes it: header, PRG area, parameter block, title, stream."""

    # (flags 6, flags 7, 8 KiB banks of CHR ROM): the board
    BOARDS = {(0x10, 0x10, 0): "mapper17", (0x40, 0x00, 0): "mmc3", (0x50, 0x00, 1): "mmc5"}

    def __init__(self, path):
        data = open(path, "rb").read()
        self.board = (self.BOARDS.get((data[6], data[7], data[5])) if data[:4] == b"NES\x1a"
                      else None)
        if self.board is None or any(data[8:16]):
            raise ValueError(f"{path}: not a mapper-17, MMC3 or MMC5 iNES image as the tool "
                             "writes them")
        self.banks16 = data[4]
        self.prg = data[16:16 + self.banks16 * 16384]
        self.chr = data[16 + len(self.prg):]
        if len(self.chr) != data[5] * 8192:
            raise ValueError(f"{path}: {len(self.chr)} bytes after the PRG, the header says "
                             f"{data[5] * 8192}")
        self.q = self.prg[0x1000] * 256 + self.prg[0x1001]
        self.rate_index = self.prg[0x1002] & 0x0F
        self.fixed_plan = bool(self.prg[0x1002] & 0x80)
        self.title = self.prg[0x1010:self.prg.index(0, 0x1010)].decode("ascii")
        self.stream_length = 16 * self.q + 1
        self.stream = self.prg[0x2000:0x2000 + self.stream_length]
        self.last_bank = 2 * self.banks16 - 1

    def windows(self):
        return (self.stream_length - 1) // WINDOW + 1

    def offset_of(self, bank, address):
        """PRG offset of a CPU read at address ($C000-$E000) with bank at $C000."""
        if address >= 0xE000:
            return self.last_bank * WINDOW + address - 0xE000
        return bank * WINDOW + address - 0xC000

    def fewest_deviations(self):
        """Deviation bytes the chunk arithmetic cannot avoid: a full window needs three chunks
        (two repeated bytes and the $E000 byte); the last window, ending at byte 16 x (Q mod
        512), needs one chunk up to 255 units of 16 bytes, two up to 507, else three."""
        full = self.q // 512
        last_units = self.q % 512
        last = 0 if last_units <= 255 else 1 if last_units <= 507 else 2
        return 3 * full + last


def _step_table(order):
    table = []
    for level in range(128):
        row = []
        for byte in range(256):
            out = []
            lv = level
            for bit in order:
                if byte >> bit & 1:
                    if lv <= 125:
                        lv += 2
                elif lv >= 2:
                    lv -= 2
                out.append(lv)
            row.append(bytes(out))
        table.append(row)
    return table


_TABLES = {}


def levels(data, start=64, order=HARDWARE_ORDER, lead_in=b""):
    """Output level in each output period (a bytearray) while data plays, the bits of each
    byte in the given order; lead_in is played before it as it is."""
    table = _TABLES.get(order)
    if table is None:
        table = _TABLES[order] = _step_table(order)
    out = bytearray()
    level = start
    for bit in lead_in:
        if bit:
            level += 2 if level <= 125 else 0
        else:
            level -= 2 if level >= 2 else 0
        out.append(level)
    for byte in data:
        step = table[level][byte]
        out += step
        level = step[7]
    return out


def read_wav(path):
    """(sample rate, first channel as an array of 16-bit samples)."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise ValueError(f"{path}: expected 16-bit samples")
        channels = w.getnchannels()
        rate = w.getframerate()
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
    if channels > 1:
        samples = samples[::channels]
    return rate, samples


class OutputStage:
    """An emulator's DMC output: bit order, then v = d / (1 + c d), then a first-order
    high-pass of time constant tau seconds (0: none), then its clock error (ppm, positive
    when the recording runs slow)."""

    def __init__(self, name, order, c, tau, clock_ppm):
        self.name = name
        self.order = order
        self.dac_table = [d / (1 + c * d) for d in range(128)]
        self.tau = tau
        self.clock_ppm = clock_ppm

    def expected(self, level_seq, period, fs, t0, j0, count):
        """Expected recording samples j0 .. j0 + count - 1, the levels starting at time t0 (in
        recording time). The high-pass starts settled a few time constants before j0."""
        period = period * (1 + self.clock_ppm * 1e-6)
        settle = int(5 * self.tau * fs) if self.tau else 0
        start = max(0, j0 - settle)
        x = box_average(level_seq, self.dac_table, period, fs, t0, start, j0 + count - start)
        if self.tau:
            x = highpass(x, self.tau, fs)
        return x[j0 - start:]


MAME = OutputStage("mame", MAME_ORDER, 0.0, 0.0, 0.0)
MEDNAFEN = OutputStage("mednafen", HARDWARE_ORDER, 0.00348, 0.0106, 33.0)


def highpass(x, tau, fs):
    a = tau / (tau + 1 / fs)
    out = []
    prev_in = x[0]
    prev_out = 0.0
    for v in x:
        prev_out = a * (prev_out + v - prev_in)
        prev_in = v
        out.append(prev_out)
    return out


def box_average(level_seq, dac, period, fs, t0, j0, count):
    """dac[level_seq[k]] held over [t0 + k period, t0 + (k + 1) period), averaged over each
    recording sample j in j0 .. j0 + count - 1 ([j / fs, (j + 1) / fs)). Before the first
    level and after the last, the first and the last level hold."""
    n = len(level_seq)
    last = n - 1
    du = 1 / (fs * period)
    u = (j0 / fs - t0) / period
    floor = math.floor
    out = []
    for _ in range(count):
        u_end = u + du
        total = 0.0
        pos = u
        while pos < u_end:
            k = floor(pos)
            edge = k + 1 if k + 1 < u_end else u_end
            total += (edge - pos) * dac[level_seq[0 if k < 0 else last if k > last else k]]
            pos = edge
        out.append(total / du)
        u = u_end
    return out


def correlate(x, y, start, lags):
    """{lag: squared correlation of x with y[start + lag:]}, positively correlated lags only."""
    n = len(x)
    mean = sum(x) / n
    xc = [v - mean for v in x]
    xx = sum(map(operator.mul, xc, xc))
    scores = {}
    for lag in lags:
        a = start + lag
        if a < 0 or a + n > len(y):
            continue
        seg = y[a:a + n]
        sy = sum(seg)
        syy = sum(map(operator.mul, seg, seg)) - sy * sy / n
        sxy = sum(map(operator.mul, xc, seg))
        if sxy > 0 and syy > 1e-9 * n and xx > 0:
            scores[lag] = sxy * sxy / (xx * syy)
        else:
            scores[lag] = 0.0
    return scores


def peak(scores):
    """(fractional lag, score) at the best score, refined by a parabola through its neighbours."""
    if not scores:
        return None, 0.0
    lag = max(scores, key=scores.get)
    best = scores[lag]
    if lag - 1 in scores and lag + 1 in scores:
        a, c = scores[lag - 1], scores[lag + 1]
        denom = a - 2 * best + c
        if denom < 0:
            return lag + max(-0.5, min(0.5, 0.5 * (a - c) / denom)), best
    return float(lag), best


def decimate(values, factor):
    return [sum(values[i:i + factor]) / factor for i in range(0, len(values) - factor + 1, factor)]
