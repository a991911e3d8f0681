"""What every emulator test script shares: its one failure, the check that raises it, and
finding the programs it needs (Debian puts the emulators in /usr/games)."""

import os
import shutil


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def find_program(name, package):
    path = shutil.which(name) or (os.path.exists(f"/usr/games/{name}") and f"/usr/games/{name}")
    check(path, f"{name} is not installed (Debian package {package}): this test cannot run")
    return path


def find_emulator(name):
    return find_program(name, name)


def print_figures(figures):
    for key, value in figures.items():
        print(f"  {key}: {value:.4f}" if isinstance(value, float) else f"  {key}: {value}")


def run_case(work, case):
    """Runs case(), which prints what it measured and raises Failure when a check fails, and
    returns the exit status: the work folder kept for a look after a failure, else removed."""
    try:
        case()
    except Failure as failure:
        print(f"FAIL: {failure}")
        print(f"(work folder kept: {work})")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0
