#!/bin/sh
# Runs the linker benchmark and counts, with strace, what an incremental link
# with one changed binary does to the archive file, alone and as the step of a
# build.
#   bench/linker/run.sh [BUILD_DIR] [FILES] [BYTES]
set -e
build=${1:-build}
files=${2:-10000}
bytes=${3:-4096}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bin/linker_bench" "$work/bench" "$files" "$bytes"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
if command -v strace >/dev/null 2>&1; then
    RZ_BENCH_MARKS=1 RZ_BENCH_ROUNDS=1 strace -f -y -o "$work/trace" \
        -e trace=openat,pwrite64,write,fsync,fdatasync,ftruncate,rename \
        "$build/bin/linker_bench" "$work/trace-run" "$files" "$bytes" >/dev/null 2>&1
    # The last incremental link of each kind: the calls on the archive
    # between its two marks.
    for kind in incremental in-build; do
        awk -v kind="$kind" '
             $0 ~ "@@" kind "-begin" { n = 0; inside = 1; delete seen; next }
             $0 ~ "@@" kind "-end" { inside = 0; last = n; delete kinds; for (k in seen) kinds[k] = seen[k]; next }
             inside && /server\.wad/ { n++; split($0, a, "("); c = a[1]; sub(/^[0-9]+ +/, "", c); seen[c]++ }
             END { printf "| system calls on the archive during one %s link | %d (", kind, last;
                   sep = ""; for (k in kinds) { printf "%s%s %d", sep, k, kinds[k]; sep = ", " } print ") |" }' \
            "$work/trace"
    done
fi
