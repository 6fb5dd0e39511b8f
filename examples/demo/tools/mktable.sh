#!/bin/sh
# The demo's per-folder compiler: "-source FILE -bin FILE [-tag TAG]".
# Writes TAG (default "TABL") and then the source's lines in upper case.
set -eu
src= bin= tag=TABL
while [ $# -gt 0 ]; do
    case "$1" in
    -source) src=$2; shift ;;
    -bin) bin=$2; shift ;;
    -tag) tag=$2; shift ;;
    esac
    shift
done
if [ -z "$src" ] || [ -z "$bin" ]; then
    echo "mktable: -source and -bin are needed" >&2
    exit 1
fi
{ printf '%s' "$tag"; tr 'a-z' 'A-Z' < "$src"; } > "$bin"
