#!/bin/sh
# The demo's frame table compiler: "-source FILE -bin FILE".
# The source has one statement a line ('#' starts a comment):
#   TABLE ID_NAME           the table's own resource
#   PALETTE ID_NAME         its colour map (none: 0)
#   STATE duration next     a timed state (milliseconds, index of the next one)
#   FRAME ID_NAME x y       a picture of the state before it: bitmap, top-left corner
# ID names are looked up in the project's resource.h (scripts/ beside data/).
# The table: header (version 4), states of five tracks whose 2D track holds
# the frames; a picture atom is the bitmap ID, x, y and two zero words.
set -eu
src= bin=
while [ $# -gt 0 ]; do
    case "$1" in
    -source) src=$2; shift ;;
    -bin) bin=$2; shift ;;
    esac
    shift
done
if [ -z "$src" ] || [ -z "$bin" ]; then
    echo "mkframes: -source and -bin are needed" >&2
    exit 1
fi
header=$(cd "$(dirname "$src")/../.." && pwd)/scripts/resource.h
words=$(awk -v header="$header" '
    BEGIN {
        while ((getline line < header) > 0) {
            split(line, f, /[ \t]+/)
            if (f[1] == "#define") ids[f[2]] = f[3]
        }
    }
    function id(name) {
        if (name ~ /^[0-9]+$/) return name
        if (!(name in ids)) { printf "mkframes: %s:%d: unknown ID name %s\n", FILENAME, FNR, name > "/dev/stderr"; failed = 1; exit 1 }
        return ids[name]
    }
    { sub(/#.*/, "") }
    $1 == "TABLE" { table = id($2) }
    $1 == "PALETTE" { palette = id($2) }
    $1 == "STATE" { states++; duration[states] = $2; next_[states] = $3; frames[states] = 0 }
    $1 == "FRAME" {
        if (states == 0) { printf "mkframes: %s:%d: FRAME before STATE\n", FILENAME, FNR > "/dev/stderr"; failed = 1; exit 1 }
        n = ++frames[states]; fb[states, n] = id($2); fx[states, n] = $3; fy[states, n] = $4
    }
    END {
        if (failed) exit 1
        # Header: 7 words and the state offsets.
        at = 28 + 4 * states
        for (s = 1; s <= states; s++) {
            soff[s] = at
            at += 36 + 8 + 4 * frames[s] + 20 * frames[s]
        }
        out = "1279415366 4 0 " states " " (palette + 0) " " (states ? fb[1, 1] : 0) " " table
        for (s = 1; s <= states; s++) out = out " " soff[s]
        for (s = 1; s <= states; s++) {
            n = frames[s]
            # State: 5 track slots, duration, next, timed; the 2D track follows the state.
            out = out " 5 " duration[s] " " next_[s] " 1 0 0 0 36 0"
            out = out " 24 " n
            for (k = 1; k <= n; k++) out = out " " (8 + 4 * n + 20 * (k - 1))
            for (k = 1; k <= n; k++) out = out " " fb[s, k] " " fx[s, k] " " fy[s, k] " 0 0"
        }
        print out
    }' "$src")
bytes=
for w in $words; do
    for shift in 0 8 16 24; do
        bytes="$bytes\\$(printf '%03o' $(( (w >> shift) & 255 )))"
    done
done
printf "$bytes" > "$bin"
