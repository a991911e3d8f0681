"""MAME's nes driver run headless with a Lua script of the tests' own that logs to a file."""

import math
import os
import signal
import subprocess

from checks import check, find_emulator


def run_mame_script(cart, script, work, env, log, seconds, wav=None):
    """Plays `cart` for `seconds` (rounded up) with no video, sound or throttle, `script` watching
    and writing `log`, which it ends with the line "E"; MAME's recording goes to `wav` when given.
    Returns the finished process and the log's lines."""
    cmd = [find_emulator("mame"), "nes", "-cart", cart, "-video", "none", "-sound", "none",
           "-nothrottle", "-seconds_to_run", str(math.ceil(seconds)), "-skip_gameinfo"]
    if wav:
        cmd += ["-wavwrite", wav]
    cmd += ["-autoboot_script", script]
    run = subprocess.run(cmd, cwd=work, env=env, capture_output=True, timeout=600)
    lines = open(log).read().splitlines() if os.path.exists(log) else []
    complete = lines[-1:] == ["E"]
    # MAME 0.251 at times crashes on its way out, after the script has written its log.
    check(run.returncode == 0 or (run.returncode == -signal.SIGSEGV and complete),
          f"mame exited with {run.returncode}: {run.stderr[-800:]!r}")
    check(complete, "mame's log is incomplete")
    return run, lines
