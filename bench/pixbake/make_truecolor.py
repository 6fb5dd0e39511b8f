#!/usr/bin/env python3
"""Writes N true-colour PNG pictures of 640x480 (gradients with noise, so that
most pixels have a colour of their own) for the true-colour side-by-side run.
The outside palette comes from make_pictures.py."""
import random
import struct
import sys
import zlib

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

def png(path, width, height, rows):
    raw = b''.join(b'\0' + row for row in rows)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(raw, 6)))
        f.write(chunk(b'IEND', b''))

def main():
    out, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(2)
    w, h = 640, 480
    for n in range(count):
        a, b = rng.randrange(1, 4), rng.randrange(1, 4)
        rows = []
        for y in range(h):
            row = bytearray()
            for x in range(w):
                noise = rng.randrange(16)
                row += bytes(((x * a // 3 + noise) & 255, (y * b // 2 + noise) & 255, ((x + y) // 5) & 255))
            rows.append(bytes(row))
        png(f'{out}/tc{n:03d}.png', w, h, rows)

main()
