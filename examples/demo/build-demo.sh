#!/bin/sh
# Builds the demo project with the host program:
#   examples/demo/build-demo.sh BUILD/bin [OUTPUT_DIR]
# Copies the demo into OUTPUT_DIR (default: a new temporary directory), runs
# "rizuzida build demo.pro" there, and prints one line per archive: entries,
# bytes, and the share of the entries stored compressed.
set -eu
bin=$(cd "${1:?usage: build-demo.sh BUILD/bin [OUTPUT_DIR]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$(mktemp -d "${TMPDIR:-/tmp}/rizuzida-demo.XXXXXX")}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/demo"
mkdir "$out/demo"
cp -R "$here/pictures" "$here/scripts" "$here/data" "$here/tools" "$here/demo.pro" "$out/demo/"

cd "$out/demo"
"$bin/rizuzida" build demo.pro
for wad in target/*.wad; do
    echo "== $wad"
    "$bin/rizuzida" wad info "$wad"
done
echo "demo built in $out/demo"
