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
