"""What the DMC fetched in one play (MAME's read tap), against the plan the image asks for: the
fixed one, stated from the chunk rules and compared with the tool's own, or the one the player
chooses by the boundary bytes; and the levels written to $4011 before the first fetch."""

import subprocess

import dmc_audio as dmc
from checks import Failure, check
from plans import chosen_plan, fixed_plan, stream_index


def check_fetches(img, fetches):
    """fetches: [(bank, address, data)] of one play. The PRG offsets must run through the
    stream in order; the only extra bytes are a byte fetched again at a 64-byte aligned chunk
    start inside a window, and the last bank's $E000 byte right after a window's $DFFF."""
    neutral = img.last_bank * dmc.WINDOW
    expect = 0x2000
    repeats, neutrals, even = [], 0, 0
    previous = None
    for i, (bank, address, data) in enumerate(fetches):
        offset = img.offset_of(bank, address)
        check(0 <= offset < len(img.prg) and img.prg[offset] == data,
              f"fetch {i}: ${address:04X} in bank {bank} read {data:02X}, image has other data")
        if offset == expect and expect < 0x2000 + img.stream_length:
            expect += 1
        elif offset == previous and address % 64 == 0:
            repeats.append(offset)
            even += bin(data).count("1") == 4
        elif offset == neutral and previous is not None and previous % dmc.WINDOW == dmc.WINDOW - 1:
            check(data in (0x55, 0xAA), f"fetch {i}: $E000 holds {data:02X}, not a neutral byte")
            neutrals += 1
        else:
            raise Failure(f"fetch {i}: PRG offset {offset:#x} where {expect:#x} was due")
        previous = offset
    played = expect - 0x2000
    check(played == img.stream_length,
          f"{played} stream bytes fetched in order, {img.stream_length} due")
    check(len(fetches) == played + len(repeats) + neutrals, "stray fetches")
    per_window = {}
    for offset in repeats:
        window = offset // dmc.WINDOW
        per_window[window] = per_window.get(window, 0) + 1
    most = max(per_window.values(), default=0) + (1 if neutrals else 0)
    check(most <= 3, f"{most} deviations in one 8 KiB window")
    return {"fetched": len(fetches), "stream": played, "repeats": len(repeats),
            "neutral": neutrals, "repeats_four_bits": even,
            "deviations_per_8k": (len(repeats) + neutrals) / img.windows()}


def checked_fixed_plan(args, img):
    """The fixed plan of the image's Q from the chunk rules, which must be the tool's own
    played_sequence (make_image --played)."""
    plan = fixed_plan(img.q)
    tool = subprocess.run([args.maker, "--played", str(img.q)], capture_output=True, text=True,
                          timeout=60)
    check(tool.returncode == 0 and [int(v) for v in tool.stdout.split()] == plan,
          "the tool's played_sequence is not the plan of the chunk rules")
    return plan


def check_fixed_plan(args, img, fetches):
    """A fixed-plan play: the fetched bytes are the image's, and their order is exactly the
    plan as plans.py states it and as the tool states it."""
    plan = checked_fixed_plan(args, img)
    played = []
    for i, (bank, address, data) in enumerate(fetches):
        offset = img.offset_of(bank, address)
        check(0 <= offset < len(img.prg) and img.prg[offset] == data,
              f"fetch {i}: ${address:04X} in bank {bank} read {data:02X}, image has other data")
        played.append(stream_index(img, bank, address))
    for i, (got, due) in enumerate(zip(played, plan)):
        check(got == due, f"fetch {i} played stream byte {got} where the plan has {due}")
    check(len(played) == len(plan), f"{len(played)} bytes fetched, the plan has {len(plan)}")
    return {"fetched": len(played), "stream": img.stream_length,
            "plan_extra_bytes": len(plan) - img.stream_length}


def check_chosen_plan(img, fetches):
    """A chosen-plan play: in order with few extra bytes (check_fetches), and exactly the bytes
    the boundary rule of plans.py picks."""
    figures = check_fetches(img, fetches)
    played = [stream_index(img, bank, address) for bank, address, _ in fetches]
    plan = chosen_plan(img)
    for i, (got, due) in enumerate(zip(played, plan)):
        check(got == due, f"fetch {i} played stream byte {got} where the boundary rule has {due}")
    check(len(played) == len(plan),
          f"{len(played)} bytes fetched, the boundary rule has {len(plan)}")
    return figures


def check_fetch_order(args, img, fetches):
    if img.fixed_plan:
        return check_fixed_plan(args, img, fetches)
    return check_chosen_plan(img, fetches)


def check_level_writes(writes, ramp):
    """writes: the levels written to $4011 before a play's first fetch, with their times. After
    a reset: 0 to 63 a step of 1 at a time, over at least 20 ms, then the start level 64; a
    replay after A: the start level alone."""
    levels = [level for _, level in writes]
    if not ramp:
        check(levels == [64], f"a replay wrote the levels {levels} before its first byte")
        return {}
    check(levels == list(range(65)), f"the level before the first byte went {levels}, not 0 to 64")
    span = writes[-1][0] - writes[0][0]
    check(span >= 0.02, f"the level rose from 0 to 64 in {span * 1000:.1f} ms")
    return {"ramp_ms": span * 1000}
