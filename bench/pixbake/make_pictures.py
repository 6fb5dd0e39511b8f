#!/usr/bin/env python3
"""Writes N 640x480 256-colour BMP pictures (each with a palette of its own:
smooth gradients and noise, so that mapping has real work) and one outside
palette of 256 colours, as a ".pal" file for pixbake and as a 256x1 BMP for
ImageMagick's -remap."""
import random
import struct
import sys

def bmp(path, width, height, palette, pixels):
    stride = (width + 3) & ~3
    off = 14 + 40 + 4 * len(palette)
    data = bytearray()
    with open(path, 'wb') as f:
        f.write(b'BM' + struct.pack('<IHHI', off + stride * height, 0, 0, off))
        f.write(struct.pack('<IiiHHIIiiII', 40, width, height, 1, 8, 0, stride * height, 2835, 2835, len(palette), 0))
        for r, g, b in palette:
            f.write(bytes((b, g, r, 0)))
        f.write(pixels)

def main():
    out, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(1)
    w, h = 640, 480
    for n in range(count):
        pal = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(256)]
        a, b = rng.randrange(1, 7), rng.randrange(1, 7)
        row_base = [bytes(((x * a + y * b) // 5 + rng.randrange(8)) & 255 for x in range(w)) for y in range(8)]
        pixels = b''.join(row_base[y % 8] for y in range(h))
        bmp(f'{out}/pic{n:03d}.bmp', w, h, pal, pixels)
    outside = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(256)]
    with open(f'{out}/outside.pal', 'wb') as f:
        f.write(b'CMAP' + struct.pack('<HHi', 1, 0, 256))
        for r, g, b in outside:
            f.write(bytes((r, g, b, 0)))
    bmp(f'{out}/outside.bmp', 256, 1, outside, bytes(range(256)))

main()
