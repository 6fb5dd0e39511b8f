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
# Compiles run in parallel; the pictures mapped onto the palette that the
# palette picture writes compile after it.
"$bin/rizuzida" --multithreaded build demo.pro
for wad in target/*.wad; do
    # From the entry lines of "wad info":
    #   [0007] ID 1014 ($000003F6)  at 4634  length 133  compressed, 161 bytes expanded
    #   [0000] ID 1000 ($000003E8)  at 429  length 1572  plain
    "$bin/rizuzida" wad info "$wad" | awk -v wad="$wad" '
        /^ *\[[0-9]+\] ID/ {
            for (i = 1; i <= NF; i++) {
                if ($i == "length") len = $(i + 1)
                if ($i == "compressed,") full = $(i + 1)
            }
            entries++
            stored += len
            if ($0 ~ /compressed,/) { packed++; expanded += full } else expanded += len
        }
        /^Validity:/ { validity = $2 }
        END {
            printf "%s: %d entries, %d bytes (%d expanded), %d compressed, stored at %.0f%% of the expanded size, %s\n",
                wad, entries, stored, expanded, packed, expanded ? 100 * stored / expanded : 100, validity
        }'
done
echo "demo built in $out/demo"
