#!/bin/sh
# Makes the demo's pictures, all in one 256-colour palette:
#   pictures/palette.bmp   the palette itself, colour i at index i (written
#                          directly, so the index order is fixed):
#                          0..215 the 6x6x6 colour cube (index 36r+6g+b),
#                          216..255 forty greys (4, 10, ..., 238)
#   everything else        drawn with ImageMagick and remapped onto it
# Sprites have a magenta background (255,0,255 = index 185), which their
# folder maps onto the key colour.
# Run from anywhere; needs python3 and ImageMagick's convert. The output is
# committed; running the script again gives the same files.
set -eu
cd "$(dirname "$0")/pictures"

python3 - <<'PY'
import struct
levels = [0, 51, 102, 153, 204, 255]
colours = [(levels[r], levels[g], levels[b]) for r in range(6) for g in range(6) for b in range(6)]
colours += [(4 + 6 * k,) * 3 for k in range(40)]
assert len(set(colours)) == 256
width = height = 16
pixels = bytes(range(256))  # one pixel per colour, bottom-up rows
header_size = 14 + 40 + 256 * 4
data = bytearray(b"BM" + struct.pack("<IHHI", header_size + len(pixels), 0, 0, header_size))
data += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, 256, 256)
for r, g, b in colours:
    data += bytes((b, g, r, 0))
data += pixels
open("palette.bmp", "wb").write(data)
PY

# Deterministic output: no dates in the files, no dithering.
im() { convert "$@"; }
remap="-dither None -remap palette.bmp -define png:exclude-chunks=date"

# Sprites: a shape on magenta.
sprite() { # name format size draw...
    name=$1 fmt=$2 size=$3 extra=
    [ "$fmt" = BMP3 ] && extra="-compress None"
    shift 3
    im -size "$size" xc:magenta "$@" $remap -type Palette $extra "$fmt:sprites/$name"
}
sprite hero.bmp BMP3 32x32 -fill 'rgb(0,102,204)' -draw 'rectangle 8,4 23,27' \
    -fill 'rgb(255,204,153)' -draw 'circle 16,8 16,3' -fill 'rgb(102,51,0)' -draw 'rectangle 8,28 23,31' \
    \( -size 16x8 gradient:'rgb(255,0,0)'-'rgb(255,255,0)' \) -geometry +8,14 -composite
sprite villain.gif GIF 32x32 -fill 'rgb(51,0,51)' -draw 'polygon 16,2 30,30 2,30' \
    \( -size 12x12 gradient:'rgb(0,255,0)'-'rgb(0,51,0)' \) -geometry +10,14 -composite
sprite coin.gif GIF 16x16 \( -size 12x12 radial-gradient:'rgb(255,255,102)'-'rgb(204,153,0)' \) -geometry +2,2 -composite
sprite gem.bmp BMP3 16x16 \( -size 10x14 gradient:'rgb(0,255,255)'-'rgb(0,0,153)' \) -geometry +3,1 -composite

# Backgrounds: gradients and shapes, no transparency.
im -size 64x40 gradient:'rgb(0,153,255)'-'rgb(255,255,255)' $remap -type Palette -compress None BMP3:backgrounds/sky.bmp
im -size 64x40 gradient:'rgb(153,204,102)'-'rgb(0,51,0)' -fill 'rgb(102,153,51)' -draw 'ellipse 20,40 30,20 180,360' \
    $remap -type Palette GIF:backgrounds/hills.gif
im -size 64x32 gradient:'rgb(0,51,153)'-'rgb(0,204,204)' -fill white -draw 'line 0,8 63,12' $remap -type Palette -compress None \
    BMP3:backgrounds/sea.bmp
im -size 48x32 radial-gradient:'rgb(102,102,102)'-'rgb(0,0,0)' $remap -type Palette GIF:backgrounds/cave.gif

# Icons.
im -size 16x16 xc:'rgb(51,51,51)' -fill 'rgb(255,204,0)' -draw 'polygon 8,1 10,6 15,6 11,9 13,15 8,11 3,15 5,9 1,6 6,6' \
    \( -size 16x4 gradient:'rgb(255,0,0)'-'rgb(0,0,255)' \) -geometry +0,12 -composite $remap -type Palette GIF:icons/star.gif
im -size 16x16 gradient:'rgb(255,102,102)'-'rgb(153,0,0)' -fill 'rgb(255,255,255)' -draw 'circle 5,5 5,3' $remap \
    -type Palette -compress None BMP3:icons/heart.bmp
