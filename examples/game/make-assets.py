#!/usr/bin/env python3
"""Writes the game's pictures and sound, all in one 256-colour palette:
  pictures/palette.bmp  the palette itself, colour i at index i: 0 black (the
                        sprites' key colour), 1..215 a 6x6x6 colour cube, 216..255
                        greys
  pictures/*.bmp        8-bit pictures drawn here with indices of that palette
  sounds/chime.wav      a tenth of a second of 8-bit mono sound at 11025 Hz
Run from anywhere; the output is committed and the same on every run."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
levels = [0, 51, 102, 153, 204, 255]
colours = [(0, 0, 0)] + [(levels[r], levels[g], levels[b]) for r in range(6) for g in range(6) for b in range(6)][1:]
colours = colours[:216] + [(4 + 6 * k,) * 3 for k in range(40)]
assert len(colours) == 256


def cube(r, g, b):
    return 36 * r + 6 * g + b


def write_bmp(name, width, rows):
    """rows: top row first, lists of indices; width a multiple of 4."""
    assert width % 4 == 0 and all(len(row) == width for row in rows)
    pixels = b"".join(bytes(row) for row in reversed(rows))
    header_size = 14 + 40 + 256 * 4
    data = bytearray(b"BM" + struct.pack("<IHHI", header_size + len(pixels), 0, 0, header_size))
    data += struct.pack("<IiiHHIIiiII", 40, width, len(rows), 1, 8, 0, len(pixels), 2835, 2835, 256, 256)
    for r, g, b in colours:
        data += bytes((b, g, r, 0))
    data += pixels
    with open(os.path.join(here, "pictures", name), "wb") as f:
        f.write(data)


def shape(pattern, colour):
    return [[colour if c == "#" else 0 for c in line] for line in pattern]


write_bmp("palette.bmp", 16, [list(range(16 * y, 16 * y + 16)) for y in range(16)])
# The field: sky rows fading to a green ground.
field = []
for y in range(100):
    colour = cube(1, 2 + y // 40, 5) if y < 80 else cube(0, 3, 0) if y % 4 else cube(0, 2, 0)
    field.append([colour] * 160)
write_bmp("field.bmp", 160, field)
write_bmp("hero.bmp", 8, shape(["..####..", ".######.", "##.##.##", "########",
                                "########", ".##..##.", ".##..##.", "##....##"], cube(5, 1, 1)))
write_bmp("coin1.bmp", 8, shape(["..####..", ".######.", "########", "########",
                                 "########", "########", ".######.", "..####.."], cube(5, 5, 0)))
write_bmp("coin2.bmp", 8, shape(["...##...", "...##...", "...##...", "...##...",
                                 "...##...", "...##...", "...##...", "...##..."], cube(5, 4, 0)))
write_bmp("star1.bmp", 8, shape(["...#....", "...#....", ".#####..", "...#....",
                                 "...#....", "........", "........", "........"], 255))
write_bmp("star2.bmp", 8, shape(["........", ".#...#..", "..#.#...", "...#....",
                                 "..#.#...", ".#...#..", "........", "........"], 250))
# The font: 96 glyphs of 4 x 6 for the characters 32 to 127; digits and the
# capitals of SCORE are drawn, the rest are blank.
glyphs = {
    "0": ["###", "#.#", "#.#", "#.#", "###"], "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"], "3": ["###", "..#", ".##", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"], "5": ["###", "#..", "###", "..#", "###"],
    "6": ["###", "#..", "###", "#.#", "###"], "7": ["###", "..#", "..#", ".#.", ".#."],
    "8": ["###", "#.#", "###", "#.#", "###"], "9": ["###", "#.#", "###", "..#", "###"],
    "S": [".##", "#..", ".#.", "..#", "##."], "C": [".##", "#..", "#..", "#..", ".##"],
    "O": [".#.", "#.#", "#.#", "#.#", ".#."], "R": ["##.", "#.#", "##.", "#.#", "#.#"],
    "E": ["###", "#..", "##.", "#..", "###"],
}
font = [[0] * (96 * 4) for _ in range(6)]
for char, pattern in glyphs.items():
    g = ord(char) - 32
    for y, line in enumerate(pattern):
        for x, c in enumerate(line):
            if c == "#":
                font[y][4 * g + x] = 255
write_bmp("font.bmp", 96 * 4, font)

samples = bytes(128 + (40 if (i // 10) % 2 else -40) for i in range(1102))
wave = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 11025, 11025, 1, 8)
wave += b"data" + struct.pack("<I", len(samples)) + samples
with open(os.path.join(here, "sounds", "chime.wav"), "wb") as f:
    f.write(wave)
