#!/usr/bin/env bash
# The gallery of the desktop user interface: every window, dialog, page and
# menu the user-interface tests show, rendered under Qt's offscreen platform
# into docs/screenshots/ (scale factor 1) and docs/screenshots/2x/ (scale
# factor 2), with an index page.
#   bash scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
gallery=$root/docs/screenshots
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j4 --target test_ui
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
for scale in 1 2; do
  out=$gallery
  [[ $scale == 2 ]] && out=$gallery/2x
  rm -rf "$out"/*.png
  mkdir -p "$out"
  # The tests run in a scratch folder; only their pictures are kept.
  # At scale factor 2 the tests that compare screen pixels with bitmap
  # pixels one to one do not hold; their pictures are made all the same.
  if ! (cd "$run" && RZ_SCREENSHOTS=$out QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=$scale \
        "$build/bin/test_ui" --gtest_brief=1 >"$run/log.txt" 2>&1); then
    if [[ $scale == 1 ]] || ! grep -q '^\[  PASSED  \]' "$run/log.txt"; then
      cat "$run/log.txt" >&2
      echo "the user-interface tests failed at scale factor $scale" >&2
      exit 1
    fi
    echo "at scale factor $scale:" $(grep '^\[  FAILED  \] [A-Za-z]' "$run/log.txt" | sort -u | sed 's/.*\] //; s/ (.*//') >&2
  fi
done
{
  echo "# The desktop user interface"
  echo
  echo "Made by \`scripts/screenshots.sh\` under Qt's offscreen platform; each picture"
  echo "also at scale factor 2 in [2x/](2x/)."
  echo
  for png in "$gallery"/*.png; do
    name=$(basename "$png" .png)
    echo "## $name"
    echo
    echo "![$name]($name.png)"
    echo
  done
} >"$gallery/README.md"
echo "$(ls "$gallery"/*.png | wc -l) pictures in $gallery"
