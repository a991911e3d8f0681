"""The chunk plans of the player, stated from the DMC's chunk rules for the emulator tests: the
order in which the console plays the bytes of a stream, as 0-based stream indices (-1: the
neutral byte at $E000 that ends each full 8 KiB window)."""

import dmc_audio as dmc


def fixed_plan(q, first=0):
    """The stream indices the console plays under the fixed plan (-1: the neutral byte at
    $E000), from the chunk rules: a chunk runs from a 64-byte boundary over at most 255
    units of 16 bytes, both ends played; each next boundary is the farthest one a chunk
    reaches; a full window ends on its $E000 byte (unit 512), the last on byte 16 Q. A
    recording whose first byte is at unit `first` (a multiple of 4) of its first window starts
    there; its indices count from that window's first byte."""
    last = first + q
    played = []
    for window in range(last // 512 + 1):
        end = 512 if window < last // 512 else last % 512
        start = first if window == 0 else 0
        while True:
            stop = end if end - start <= 255 else (start + 255) // 4 * 4
            for offset in range(16 * start, 16 * stop + 1):
                played.append(-1 if offset == dmc.WINDOW else window * dmc.WINDOW + offset)
            if stop == end:
                break
            start = stop
    return played


def stream_index(img, bank, address):
    """The stream byte a fetch played, -1 for the neutral byte at $E000."""
    offset = img.offset_of(bank, address)
    return -1 if offset == img.last_bank * dmc.WINDOW else offset - 0x2000


def chosen_plan(img):
    """The stream indices the console plays when the player chooses the boundaries by their
    bytes (plan flag clear): the ranges a chunk of at most 255 units allows (in 64-byte units u:
    a window of 256 to 507 units has u1 in [ceil((end - 255) / 4), 63], one of 508 to 512 has u1
    in [2, 63] and u2 in [max(u1 + 2, ceil((end - 255) / 4)), u1 + 63]), and in each the u whose
    byte has a bit count closest to four, the highest of those."""
    played = []
    for window in range(img.q // 512 + 1):
        end = 512 if window < img.q // 512 else img.q % 512
        base = 0x2000 + window * dmc.WINDOW

        def choose(low, high):
            cost = [(bin(img.prg[base + 64 * u]).count("1") - 4) ** 2 for u in range(low, high + 1)]
            return high - cost[::-1].index(min(cost))

        if end <= 255:
            bounds = []
        elif end <= 507:
            bounds = [choose(-(-(end - 255) // 4), 63)]
        else:
            u1 = choose(2, 63)
            bounds = [u1, choose(max(u1 + 2, -(-(end - 255) // 4)), u1 + 63)]
        starts = [0] + [4 * u for u in bounds]
        stops = [4 * u for u in bounds] + [end]
        for start, stop in zip(starts, stops):
            for offset in range(16 * start, 16 * stop + 1):
                played.append(-1 if offset == dmc.WINDOW else window * dmc.WINDOW + offset)
    return played


def played_bytes(img):
    """The bytes the console plays, in order, under the plan the image's rate byte asks for."""
    plan = fixed_plan(img.q) if img.fixed_plan else chosen_plan(img)
    neutral = img.prg[img.last_bank * dmc.WINDOW]
    return bytes(neutral if index < 0 else img.stream[index] for index in plan)
