#!/usr/bin/env bash
# Maps 500 pictures of 640x480 onto one outside palette of 256 colours with
# pixbake (-palmap) and with ImageMagick (-remap, dithering off), side by side
# in one hyperfine run, and measures pixbake's peak memory per picture.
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
hyperfine --runs 1 --export-markdown "$work/table.md" \
  -n pixbake "for f in in/pic*.bmp; do $pixbake -source \$f -bin pix/\$(basename \$f .bmp) -palmap in/outside -quiet; done" \
  -n "convert -remap" "for f in in/pic*.bmp; do convert \$f +dither -remap in/outside.bmp -type Palette BMP3:im/\$(basename \$f); done"
cat "$work/table.md"
echo
echo "picture: $(stat -c %s in/pic000.bmp) bytes on disk, 640x480 pixels"
/usr/bin/time -f "pixbake peak memory for one picture: %M KiB" \
  "$pixbake" -source in/pic000.bmp -bin pix/one -palmap in/outside -quiet
/usr/bin/time -f "pixbake peak memory for no picture (start-up only): %M KiB" "$pixbake" >/dev/null
