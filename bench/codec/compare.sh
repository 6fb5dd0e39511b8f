#!/bin/sh
# Runs the codec beside the outside peers on the same generated corpus and
# prints throughput in MB/s (1 MB = 10^6 bytes) for each side.
#   bench/codec/compare.sh [BUILD_DIR]     (default: build)
# Ours: the Google Benchmark run of bench_codec (in-process CPU time) and the
# same program compressing/expanding a file as a process, timed by hyperfine
# exactly as the peers are: `compress` (and `compress -d`) and `gzip -1`.
set -eu
build=${1:-build}
bench="$build/bin/bench_codec"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$bench" --write-corpus "$dir"
set --
for f in bitmap text binary; do
    in="$dir/$f"
    compress -c "$in" > "$in.Z"
    gzip -1 -c "$in" > "$in.gz"
    "$bench" --compress "$in" > "$in.cod"
    set -- "$@" -n "compress $f" "compress -c $in" -n "compress-d $f" "compress -dc $in.Z" \
        -n "gzip-1 $f" "gzip -1 -c $in" -n "gzip-d $f" "gzip -dc $in.gz" \
        -n "ours-process $f" "$bench --compress $in" -n "ours-process-d $f" "$bench --decompress $in.cod"
done
hyperfine -N --warmup 2 --runs 10 --export-json "$dir/peers.json" "$@" > /dev/null
"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json > "$dir/ours.json"

python3 - "$dir" <<'PY'
import json, os, sys
d = sys.argv[1]
size = {f: os.path.getsize(os.path.join(d, f)) for f in ("bitmap", "text", "binary")}
packed = {f: {e: os.path.getsize(os.path.join(d, f + e)) for e in (".Z", ".gz", ".cod")} for f in size}
peers = {}
for r in json.load(open(os.path.join(d, "peers.json")))["results"]:
    tool, f = r["command"].split(" ")
    peers[(tool, f)] = (size[f] / r["mean"] / 1e6, size[f] / (r["user"] + r["system"]) / 1e6)
ours = {}
for b in json.load(open(os.path.join(d, "ours.json")))["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    kind = ("bitmap", "text", "binary")[int(b["run_name"].split("/")[1])]
    ours[(b["run_name"].split("/")[0], kind)] = b["bytes_per_second"] / 1e6
print("MB/s: wall time / CPU time of a process (hyperfine mean), in-process CPU for ours")
print("%-7s %-10s %15s %15s %15s %12s %8s" % ("data", "direction", "compress", "gzip -1", "ours (process)", "ours (bench)", "vs compress"))
for f in size:
    for direction, bm, suffix in (("compress", "BM_Compress", ""), ("expand", "BM_Decompress", "-d")):
        c = peers[("compress" + suffix, f)]
        g = peers[("gzip" + ("-d" if suffix else "-1"), f)]
        p = peers[("ours-process" + suffix, f)]
        o = ours[(bm, f)]
        print("%-7s %-10s %7.0f/%-7.0f %7.0f/%-7.0f %7.0f/%-7.0f %12.0f %7.2fx" % (f, direction, c[0], c[1], g[0], g[1], p[0], p[1], o, o / c[1]))
print()
print("size of %d-byte inputs: compress / gzip -1 / ours" % size["text"])
for f in size:
    print("  %-7s %9d %9d %9d" % (f, packed[f][".Z"], packed[f][".gz"], packed[f][".cod"]))
PY
