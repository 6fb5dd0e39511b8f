#!/bin/sh
# Runs the codec as a process (codec_file: the codec in a small program of its
# own) beside `compress -b12` (the same dictionary size), `compress` in its
# default 16-bit mode and `gzip -1`, as processes on the same generated files,
# and prints MB/s (1 MB = 10^6 bytes of the uncompressed data) of the median
# wall time of RUNS runs each. The processes take turns run by run
# (bench/alternate.py); every one reads the same file and writes its whole
# result to standard output, a pipe the timer drains. Every compressed output
# is checked to expand back to its input first. Beside it, in their own
# column, the in-process figures of bench_codec (best of 5 repetitions,
# interleaved, no process start, no file).
#   bench/codec/compare.sh [BUILD_DIR]     (default: build; RUNS=15; SIZES="8000000")
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
runs=${RUNS:-15}
sizes=${SIZES:-8000000}
bench="$build/bin/bench_codec"
tool="$build/bin/codec_file"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for size in $sizes; do
    mkdir -p "$dir/$size"
    "$bench" --write-corpus "$dir/$size" "$size"
    set --
    for f in bitmap text binary; do
        in="$dir/$size/$f"
        compress -c "$in" > "$in.Z"
        compress -b12 -c "$in" > "$in.Z12"
        gzip -1 -c "$in" > "$in.gz"
        "$tool" --compress "$in" > "$in.cod"
        # the two programs write the same block, and every output expands to the input again
        "$bench" --compress "$in" | cmp -s - "$in.cod" || { echo "the programs differ on $f" >&2; exit 1; }
        "$tool" --decompress "$in.cod" | cmp -s - "$in" || { echo "round trip of $f failed" >&2; exit 1; }
        for z in Z Z12; do
            compress -dc "$in.$z" | cmp -s - "$in" || { echo "compress: round trip of $f.$z failed" >&2; exit 1; }
        done
        gzip -dc "$in.gz" | cmp -s - "$in" || { echo "gzip: round trip of $f failed" >&2; exit 1; }
        set -- "$@" -n "c12 $f" "compress -b12 -c $in" -n "c12-d $f" "compress -dc $in.Z12" \
            -n "c16 $f" "compress -c $in" -n "c16-d $f" "compress -dc $in.Z" \
            -n "gzip-1 $f" "gzip -1 -c $in" -n "gzip-d $f" "gzip -dc $in.gz" \
            -n "ours $f" "$tool --compress $in" -n "ours-d $f" "$tool --decompress $in.cod"
    done
    python3 "$here/../alternate.py" --output pipe --warmup 2 --runs "$runs" --json "$dir/$size/peers.json" "$@"
done
"$bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_format=json > "$dir/ours.json"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$dir" "$sizes" <<'PY'
import json, os, statistics, sys
d, sizes = sys.argv[1], sys.argv[2].split()
inproc = {}
for b in json.load(open(os.path.join(d, "ours.json")))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    kind = ("bitmap", "text", "binary")[int(b["run_name"].split("/")[1])]
    key = (b["run_name"].split("/")[0], kind)
    inproc[key] = max(inproc.get(key, 0), b["bytes_per_second"] / 1e6)
for size in sizes:
    sd = os.path.join(d, size)
    n = {f: os.path.getsize(os.path.join(sd, f)) for f in ("bitmap", "text", "binary")}
    rate = {}
    for r in json.load(open(os.path.join(sd, "peers.json")))["results"]:
        tool, f = r["command"].split(" ")
        rate[(tool, f)] = n[f] / statistics.median(r["times"]) / 1e6
    print()
    print("Inputs of %s bytes; processes taking turns: MB/s of the median wall time of each." % size)
    print()
    print("| data | direction | compress -b12 | ours (process) | ours / compress -b12 | compress (default mode, 16 bits) "
          "| ours / default mode | gzip -1 | ours (in-process, bench_codec) |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for f in ("bitmap", "text", "binary"):
        for direction, s, g, bm in (("compress", "", "gzip-1", "BM_Compress"), ("expand", "-d", "gzip-d", "BM_Decompress")):
            c12, c16, gz, o = rate[("c12" + s, f)], rate[("c16" + s, f)], rate[(g, f)], rate[("ours" + s, f)]
            ip = "%.0f" % inproc[(bm, f)] if size == "8000000" else "-"
            print("| %s | %s | %.0f | %.0f | **%.2fx** | %.0f | %.2fx | %.0f | %s |" % (
                f, direction, c12, o, o / c12, c16, o / c16, gz, ip))
    print()
    print("Sizes: " + ", ".join("%s %d / %d / %d / %d (compress -b12 / compress / gzip -1 / ours)" % (
        f, os.path.getsize(os.path.join(sd, f + ".Z12")), os.path.getsize(os.path.join(sd, f + ".Z")),
        os.path.getsize(os.path.join(sd, f + ".gz")), os.path.getsize(os.path.join(sd, f + ".cod")))
        for f in ("bitmap", "text", "binary")))
PY
