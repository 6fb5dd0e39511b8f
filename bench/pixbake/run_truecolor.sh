#!/usr/bin/env bash
# Maps true-colour PNG pictures of 640x480 onto one outside palette of 256
# colours with pixbake (-palmap) and with ImageMagick (-remap, dithering off),
# one process per picture, the two peers alternating picture by picture (and
# which one goes first alternating too), so that both see the same machine.
# Usage: bench/pixbake/run_truecolor.sh [build dir] [count]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
count=${2:-40}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/pix" "$work/im"
python3 "$here/make_pictures.py" "$work/in" 0
python3 "$here/make_truecolor.py" "$work/in" "$count"
pixbake=$build/bin/pixbake
cd "$work"
pix_ns=0
im_ns=0
run_pix() { local t=$(date +%s%N); "$pixbake" -source "$1" -bin "pix/$2" -palmap in/outside -quiet; pix_ns=$((pix_ns + $(date +%s%N) - t)); }
run_im() { local t=$(date +%s%N); convert "$1" +dither -remap in/outside.bmp -type Palette "BMP3:im/$2.bmp"; im_ns=$((im_ns + $(date +%s%N) - t)); }
i=0
for f in in/tc*.png; do
    name=$(basename "$f" .png)
    if ((i % 2 == 0)); then run_pix "$f" "$name"; run_im "$f" "$name"; else run_im "$f" "$name"; run_pix "$f" "$name"; fi
    i=$((i + 1))
done
echo "| peer | $count pictures [s] | per picture [ms] | relative |"
echo "|:---|---:|---:|---:|"
awk -v p="$pix_ns" -v m="$im_ns" -v n="$count" 'BEGIN {
    printf "| pixbake -palmap | %.2f | %.1f | 1.00 |\n", p / 1e9, p / 1e6 / n
    printf "| convert +dither -remap | %.2f | %.1f | %.1f |\n", m / 1e9, m / 1e6 / n, m / p }'
/usr/bin/time -f "pixbake peak memory for one picture: %M KiB" \
  "$pixbake" -source in/tc000.png -bin pix/one -palmap in/outside -quiet
