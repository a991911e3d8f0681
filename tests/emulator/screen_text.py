"""The player's screen as text, for the emulator tests: a frame's tiles read with the player's
own font, and the end screen's lines checked against the image."""

import os
import re

import dmc_audio as dmc

PLAYER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "player")
TILES = os.path.join(PLAYER, "tiles.inc")  # the font's glyphs and the menu's cursor, '>'


def font_tiles():
    """{rows of a glyph tile (8 ints, leftmost pixel in bit 7): character}, from the player's
    font and the menu's cursor glyph, as tiles.inc states them."""
    text = open(TILES).read()
    tiles = {(0,) * 8: " "}
    for char, bits in re.findall(r"^\s*glyph\s+'(.)',((?:\s*%[01]{8},?){7})$", text, re.M):
        tiles[tuple(int(b, 2) for b in re.findall(r"%([01]{8})", bits)) + (0,)] = char
    assert len(tiles) == 41, "tiles.inc: 40 glyphs of 7 rows"
    cursor = text.split(".macro cursor_glyph_bytes", 1)[1]
    tiles[tuple(int(bits, 2) for bits in re.findall(r"%([01]{8})", cursor)[:7]) + (0,)] = ">"
    return tiles


def read_screen(path):
    """The 30 rows of 32 tiles of a P6 frame as text: a tile whose lit pixels (any colour but
    the most common one) form a glyph of the font reads as its character, others as '?'."""
    data = open(path, "rb").read()
    magic, size, depth, pixels = data.split(b"\n", 3)
    width, height = map(int, size.split())
    if (magic, depth, width, height) != (b"P6", b"255", 256, 240):
        return []
    colours = [pixels[i:i + 3] for i in range(0, len(pixels), 3)]
    background = max(set(colours), key=colours.count)
    tiles = font_tiles()
    screen = []
    for row in range(30):
        line = []
        for col in range(32):
            rows = tuple(sum(1 << (7 - x) for x in range(8)
                             if colours[(8 * row + y) * width + 8 * col + x] != background)
                         for y in range(8))
            line.append(tiles.get(rows, "?"))
        screen.append("".join(line))
    return screen


def check_end_screen(img, harness, screen):
    text = "\n".join(screen)
    tenths = round(img.stream_length * 8 * dmc.PERIODS[img.rate_index] * 10 / dmc.CPU_HZ)
    # The image's title as the builder wrote it (the hifi run's is its file's name), else the
    # player's own name.
    for wanted in (img.title or "TONEROM", f"{tenths // 10}.{tenths % 10} SECONDS",
                   f"{dmc.rate_hz(img.rate_index)} HZ", "PRESS A TO PLAY AGAIN"):
        harness.check(wanted in text, f"the last frame lacks {wanted!r}:\n{text}")
