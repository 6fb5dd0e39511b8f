#!/bin/sh
# The multithreaded compile step against `ninja -j N` running the same
# commands: JOBS stand-in compiles that each keep a processor busy for BURN_MS.
#
#   bench/compile/run.sh [BUILD_DIR]        (default: build)
#   JOBS=2000 BURN_MS=20 PROCS=8 bench/compile/run.sh build
#
# PROCS defaults to the number of processors; the tool then runs at most six
# jobs per processor, ninja runs PROCS at once. On a shared machine pin both
# to PROCS processors: `taskset -c 0-7 env PROCS=8 bench/compile/run.sh`.
# Writes bench/compile/RESULTS.md.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
jobs=${JOBS:-2000}
burn=${BURN_MS:-20}
procs=${PROCS:-$(nproc)}
compiler="$build/bin/standin_compiler"
bench="$build/bin/compile_bench"
for program in "$compiler" "$bench"; do
    [ -x "$program" ] || { echo "run.sh: $program missing; build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ninja/out" "$work/tool"

# The same commands as a build file, one statement per job.
{
    echo "rule cc"
    echo "  command = $compiler --burn $burn \$out"
    i=0
    while [ "$i" -lt "$jobs" ]; do
        echo "build out/$i.bin: cc"
        i=$((i + 1))
    done
} > "$work/ninja/build.ninja"

hyperfine --warmup 1 --runs 5 --export-json "$work/result.json" \
    --prepare "rm -rf $work/tool/out $work/ninja/out $work/ninja/.ninja_log $work/ninja/.ninja_deps; mkdir -p $work/tool/out" \
    -n tool "$bench $compiler $work/tool/out $jobs $burn $procs" \
    -n ninja "ninja -C $work/ninja -j $procs >/dev/null"

python3 - "$work/result.json" "$here/RESULTS.md" "$jobs" "$burn" "$procs" <<'PY'
import json, sys, datetime
data = json.load(open(sys.argv[1]))
jobs, burn, procs = sys.argv[3], sys.argv[4], sys.argv[5]
r = {x["command"]: x for x in data["results"]}
tool, ninja = r["tool"], r["ninja"]
ratio = tool["mean"] / ninja["mean"]
ideal = int(jobs) * int(burn) / 1000.0 / int(procs)
with open(sys.argv[2], "w") as out:
    out.write("# Multithreaded compile step against a parallel build tool\n\n")
    out.write(f"{jobs} stand-in compiles, each keeping a processor busy for {burn} ms; "
              f"{procs} processors (the tool: at most {6 * int(procs)} jobs at once; ninja: -j {procs}). "
              f"Ideal time: {ideal:.2f} s.\n\n")
    out.write("| runner | mean (s) | stddev (s) | min (s) |\n|---|---|---|---|\n")
    for name, x in (("tool (CompileResource)", tool), ("ninja", ninja)):
        out.write(f"| {name} | {x['mean']:.3f} | {x['stddev']:.3f} | {x['min']:.3f} |\n")
    out.write(f"\nRatio tool / ninja: **{ratio:.2f}**\n\n")
    out.write(f"Measured {datetime.date.today()} on a machine shared with other work; "
              f"reproduce with `taskset -c 0-{int(procs) - 1} env JOBS={jobs} BURN_MS={burn} PROCS={procs} "
              f"bench/compile/run.sh build`.\n")
print(f"ratio tool/ninja = {ratio:.2f}")
PY
