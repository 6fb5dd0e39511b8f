#!/bin/sh
# Runs the engine benchmarks and prints the tables of bench/engine/RESULTS.md:
# each script loop beside the same loop in lua5.4 (both in one run, the best
# of REPS repetitions each, the repetitions of all of them interleaved in
# random order so that a change of the machine's load falls on both alike), the resource manager's figures at 1x, 10x and
# 100x the archive entries, and the script growth table.
#   bench/engine/run.sh [BUILD_DIR]     (default: build; REPS=7)
#   FILTER='BM_Script|BM_Lua' bench/engine/run.sh build   (only the benchmarks
#                                        it matches, and no growth table)
set -eu
build=${1:-build}
reps=${REPS:-7}
filter=${FILTER:-}
bench="$build/bin/bench_engine"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true --benchmark_format=json \
    ${filter:+--benchmark_filter="$filter"} > "$dir/run.json"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$dir/run.json" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
best = {}
for b in runs:
    name = b["run_name"]
    rate = b.get("statements/s") or b.get("items_per_second")
    best[name] = max(best.get(name, 0), rate)
    best[name + "#ns"] = min(best.get(name + "#ns", 1e30), b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]])

print()
print("| loop | script engine (M statements/s) | lua5.4 (M statements/s) | ratio (lua / engine) |")
print("|---|---|---|---|")
for name in sorted({n.split("/")[1] for n in best if n.startswith("BM_Script/")}, key=lambda n: n):
    ours = next(v for k, v in best.items() if k.startswith("BM_Script/%s/" % name) and "#" not in k)
    lua = next(v for k, v in best.items() if k.startswith("BM_Lua/%s/" % name) and "#" not in k)
    print("| %s | %.1f | %.1f | %.2f |" % (name, ours / 1e6, lua / 1e6, lua / ours))

if not any(n.startswith("BM_CachedGet/") for n in best):
    sys.exit(0)
print()
print("| archive entries | cached get (M/s) | cached get, sparse IDs (M/s) | miss (ns) | raw archive read (ns) | miss / raw read |")
print("|---|---|---|---|---|---|")
for entries in sorted({int(n.split("/")[1]) for n in best if n.startswith("BM_CachedGet/") and "#" not in n}):
    cached = best["BM_CachedGet/%d" % entries]
    sparse = best["BM_CachedGetSparse/%d" % entries]
    miss = best["BM_MissGet/%d#ns" % entries]
    raw = best["BM_RawArchiveRead/%d#ns" % entries]
    print("| %d | %.1f | %.1f | %.0f | %.0f | %.2f |" % (entries, cached / 1e6, sparse / 1e6, miss, raw, miss / raw))
PY
if [ -z "$filter" ]; then
    echo
    "$bench" --script-growth
fi
