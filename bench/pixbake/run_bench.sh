#!/usr/bin/env bash
# Maps 500 pictures of 640x480 onto one outside palette of 256 colours with
# pixbake (-palmap) and with ImageMagick (-remap, dithering off), the two
# taking turns picture by picture, and measures pixbake's peak memory per
# picture.
# Usage: bench/pixbake/run_bench.sh [build dir] [count]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
count=${2:-500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/pix" "$work/im"
python3 "$here/make_pictures.py" "$work/in" "$count"
pixbake=$build/bin/pixbake
cd "$work"
# One process per picture, the two peers alternating picture by picture (and
# which one goes first alternating too), so that both see the same machine.
pix_us=0
im_us=0
run_pix() { local t=${EPOCHREALTIME//[.,]/}; "$pixbake" -source "$1" -bin "pix/$2" -palmap in/outside -quiet; pix_us=$((pix_us + ${EPOCHREALTIME//[.,]/} - t)); }
run_im() { local t=${EPOCHREALTIME//[.,]/}; convert "$1" +dither -remap in/outside.bmp -type Palette "BMP3:im/$2.bmp"; im_us=$((im_us + ${EPOCHREALTIME//[.,]/} - t)); }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
i=0
for f in in/pic*.bmp; do
    name=$(basename "$f" .bmp)
    if ((i % 2 == 0)); then run_pix "$f" "$name"; run_im "$f" "$name"; else run_im "$f" "$name"; run_pix "$f" "$name"; fi
    i=$((i + 1))
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| peer | $count pictures [s] | per picture [ms] | relative |"
echo "|:---|---:|---:|---:|"
awk -v p="$pix_us" -v m="$im_us" -v n="$count" 'BEGIN {
    printf "| pixbake -palmap | %.2f | %.2f | 1.00 |\n", p / 1e6, p / 1e3 / n
    printf "| convert +dither -remap | %.2f | %.2f | %.1f |\n", m / 1e6, m / 1e3 / n, m / p }'
echo
echo "picture: $(stat -c %s in/pic000.bmp) bytes on disk, 640x480 pixels"
/usr/bin/time -f "pixbake peak memory for one picture: %M KiB" \
  "$pixbake" -source in/pic000.bmp -bin pix/one -palmap in/outside -quiet
/usr/bin/time -f "pixbake peak memory for no picture (start-up only): %M KiB" "$pixbake" >/dev/null
