#!/bin/sh
# The multithreaded compile step against `ninja -j N` running the same
# commands: JOBS stand-in compiles that each keep a processor busy for BURN_MS.
#
#   bench/compile/run.sh [BUILD_DIR]        (default: build)
#   JOBS=2000 BURN_MS=20 PROCS=8 RUNS=5 bench/compile/run.sh build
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

# The two runners take turns (one warm-up each, then RUNS rounds), so that a
# change in the machine's load falls on both alike; medians are reported.
python3 - "$here/RESULTS.md" "$work" "$jobs" "$burn" "$procs" "$bench" "$compiler" "${RUNS:-5}" <<'PY'
import datetime, os, shutil, statistics, subprocess, sys, time
results, work, jobs, burn, procs, bench, compiler, runs = sys.argv[1:9]
runs = int(runs)

def clean():
    for d in (f"{work}/tool/out", f"{work}/ninja/out"):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    for f in (".ninja_log", ".ninja_deps"):
        try:
            os.remove(f"{work}/ninja/{f}")
        except FileNotFoundError:
            pass

runners = {
    "tool": [bench, compiler, f"{work}/tool/out", jobs, burn, procs],
    "ninja": ["ninja", "-C", f"{work}/ninja", "-j", procs],
}
times = {name: [] for name in runners}
load_before = os.getloadavg()[0]
print(f"load average before: {load_before:.2f}", flush=True)
for round in range(runs + 1):
    for name, command in runners.items():
        clean()
        begin = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - begin
        if round > 0:
            times[name].append(elapsed)
        print(f"{name:5} round {round}: {elapsed:.3f} s", flush=True)
load_after = os.getloadavg()[0]
print(f"load average after: {load_after:.2f}", flush=True)

median = {name: statistics.median(t) for name, t in times.items()}
ratio = median["tool"] / median["ninja"]
ideal = int(jobs) * int(burn) / 1000.0 / int(procs)
with open(results, "w") as out:
    out.write("# Multithreaded compile step against a parallel build tool\n\n")
    out.write(f"{jobs} stand-in compiles, each using {burn} ms of processor time; {procs} processors "
              f"(the tool: at most {6 * int(procs)} jobs at once, each stamped with the link header "
              f"through a temporary file, fsync and rename; ninja: -j {procs}, the same commands). "
              f"Ideal time: {ideal:.2f} s. The runners take turns, {runs} rounds after one warm-up.\n\n")
    out.write("| runner | median (s) | min (s) | max (s) |\n|---|---|---|---|\n")
    for name, label in (("tool", "tool (CompileResource)"), ("ninja", "ninja")):
        t = times[name]
        out.write(f"| {label} | {median[name]:.3f} | {min(t):.3f} | {max(t):.3f} |\n")
    out.write(f"\nRatio tool / ninja (medians): **{ratio:.2f}**\n\n")
    out.write(f"Measured {datetime.date.today()} on a machine shared with other work (load average "
              f"{load_before:.1f} before, {load_after:.1f} after); reproduce with "
              f"`taskset -c 0-{int(procs) - 1} env JOBS={jobs} BURN_MS={burn} PROCS={procs} "
              f"bench/compile/run.sh build`.\n")
    out.write("\nReading the figure: on a busy machine the tool's six runnable jobs per processor take a "
              "larger share of the processors than ninja's one, which favours the tool; on an idle machine "
              "the ratio shows the tool's own cost per job (a thread, a pipe, the header rewrite with fsync) "
              "against ninja's.\n")
print(f"ratio tool/ninja = {ratio:.2f}")
PY
