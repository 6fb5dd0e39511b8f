#!/bin/sh
# Build speed of the command line beside ninja on an equivalent build file.
#
#  1. No-op build: `rizuzida build` of a project of RESOURCES resources whose
#     binaries and archive are all up to date, beside `ninja` on a build file
#     with one edge per resource (source -> binary) and one per archive; then
#     the same with one source touched before every run. RESOURCES is a list
#     of sizes, one project each.
#  2. Parallel compile: `rizuzida --multithreaded rebuild` of JOBS resources
#     whose stand-in compiler burns BURN_MS of processor time each, beside
#     `ninja -j PROCS` running the same commands and the archive step.
#
#   bench/build/run.sh [BUILD_DIR]          (default: build)
#   RESOURCES="100 1000 3000 10000" RUNS=30 JOBS=2000 BURN_MS=20 ROUNDS=5 bench/build/run.sh build
#
# PROCS defaults to the number of processors the process may use; on a shared
# machine pin both runners: `taskset -c 0-7 env PROCS=8 bench/build/run.sh`.
# RESOURCES=0 or JOBS=0 skips that benchmark. Writes bench/build/RESULTS.md
# (keeping its closing "## Notes" section).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
resources=${RESOURCES:-100 1000 3000 10000}
runs=${RUNS:-30}
jobs=${JOBS:-2000}
burn=${BURN_MS:-20}
rounds=${ROUNDS:-5}
procs=${PROCS:-$(nproc)}
compiler="$build/bin/standin_compiler"
plugin="$build/tests/doc/plugin/standin.tav"
for file in "$build/bin/rizuzida" "$compiler" "$plugin"; do
    [ -e "$file" ] || { echo "run.sh: $file missing; build first" >&2; exit 1; }
done
for program in ninja python3; do
    command -v "$program" >/dev/null || { echo "run.sh: $program not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program finds its plug-ins beside itself: a tool directory with the
# program, the tool's libraries and the stand-in resource type.
mkdir -p "$work/tool"
cp "$build/bin/rizuzida" "$work/tool/"
for lib in "$build"/bin/lib*.so*; do
    ln -s "$lib" "$work/tool/"
done
cp "$plugin" "$work/tool/"

python3 - "$here/RESULTS.md" "$work" "$compiler" "$resources" "$runs" "$jobs" "$burn" "$rounds" "$procs" <<'PY'
import datetime, os, re, shutil, statistics, subprocess, sys, time

results, work, compiler = sys.argv[1:4]
resources = [int(n) for n in sys.argv[4].split() if int(n) > 0]
runs, jobs, burn, rounds, procs = map(int, sys.argv[5:10])
tool = f"{work}/tool/rizuzida"
env = dict(os.environ, XDG_CONFIG_HOME=f"{work}/config", RIZUZIDA_USER="bench")


def run(args, cwd, quiet=True):
    out = subprocess.run(args, cwd=cwd, env=env, check=True, text=True,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
    return out if not quiet else ""


def make_project(name, count, compiler_args):
    """A project of count stand-in resources in folders of 100, and the
    ninja build file that makes the same binaries and archive."""
    root = f"{work}/{name}"
    for n in range(count):
        folder = f"{root}/src/d{n // 100:03d}"
        os.makedirs(folder, exist_ok=True)
        with open(f"{folder}/r{n:05d}.txt", "w") as source:
            source.write(f"resource {n}\n")
    run([tool, "--yes", "new", "p.pro", "--source", "src", "--build", "build", "--target", "target",
         "--header", "headers", "--central", "central", "--archive", "1=game.wad",
         "--set", f"LexbakeExecutable={compiler}", "--set", f"LexbakeCommandArgs={compiler_args}",
         "--set", "ArchiveIndex=1"], root)
    folders = sorted(os.listdir(f"{root}/src"))
    run([tool, "add", "p.pro", "Standin"] + [f"src/{f}" for f in folders], root)
    # The binaries the project names, by ID: build/NN/txtNNNNN.bin.
    shown = run([tool, "show", "p.pro"], root, quiet=False)
    pairs = re.findall(r"File '[^']*' (\d+) \S+ path=\$SOURCEDIR1/(\S+)", shown)
    assert len(pairs) == count, f"{len(pairs)} of {count} resources in the project"
    extra = f" {compiler_args}" if compiler_args else ""
    lines = ["rule cc", f"  command = {compiler}{extra} --source $in $out",
             "rule archive", "  command = xargs cat < $out.rsp > $out",
             "  rspfile = $out.rsp", "  rspfile_content = $in"]
    binaries = []
    for rid, path in pairs:
        rid = int(rid)
        binary = f"nbuild/{rid % 16:02d}/txt{rid:05d}.bin"
        binaries.append(binary)
        lines.append(f"build {binary}: cc src/{path}")
    lines.append("build ntarget/game.wad: archive " + " ".join(binaries))
    with open(f"{root}/build.ninja", "w") as out:
        out.write("\n".join(lines) + "\n")
    return root


def load():
    return os.getloadavg()[0]


report = [f"# Build speed: the command line beside ninja\n",
          f"Measured {datetime.date.today()} on {os.cpu_count()} processors shared with other work; "
          f"reproduce with `bench/build/run.sh build` (figures below name their settings).\n"]

# 1. No-op build and one changed resource, at each size.
def hyper(root, name, commands, prepare=None):
    """Each command `runs` times after 3 warm-ups; the commands take turns run
    by run, so that a change of the machine's load falls on all of them alike.
    `prepare` runs before every run of every command. Wall times in seconds,
    user and system time the mean per run (the child's own usage)."""
    results = {label: {"times": [], "user": 0.0, "system": 0.0} for label, _ in commands}
    for round in range(3 + runs):
        for label, command in commands:
            if prepare:
                subprocess.run(prepare.split(), cwd=root, env=env, check=True)
            begin = time.perf_counter()
            child = subprocess.Popen(command.split(), cwd=root, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - begin
            child.returncode = os.waitstatus_to_exitcode(status)
            assert child.returncode == 0, f"{command}: exit status {child.returncode}"
            if round >= 3:
                result = results[label]
                result["times"].append(elapsed)
                result["user"] += usage.ru_utime / runs
                result["system"] += usage.ru_stime / runs
    return results


def row(size, what, results, first, second):
    median = {name: statistics.median(r["times"]) * 1000 for name, r in results.items()}
    least = {name: min(r["times"]) * 1000 for name, r in results.items()}
    return (f"| {size} | {what} | {median[first]:.1f} ({least[first]:.1f}) | {median[second]:.1f} "
            f"({least[second]:.1f}) | **{median[second] / median[first]:.2f}** | {least[second] / least[first]:.2f} "
            f"| {results[second]['user'] * 1000:.1f} / {results[second]['system'] * 1000:.1f} |\n")


rows = []
load_before = load()
print(f"load average before: {load_before:.2f}", flush=True)
for count in resources:
    root = make_project(f"noop{count}", count, "")
    run([tool, "--multithreaded", "rebuild", "p.pro"], root)
    run(["ninja", "-j", str(procs)], root)
    run([tool, "build", "p.pro"], root)  # settles the time stamps: nothing is left to link
    checked = run([tool, "build", "p.pro"], root, quiet=False)
    expected = f"[archive 1] {count} files (0 updated, 0 inserted, {count} skipped, 0 deleted)"
    assert expected in checked, checked[-2000:]
    assert "no work to do" in run(["ninja"], root, quiet=False)
    archive_before = os.stat(f"{root}/target/game.wad").st_mtime_ns
    noop = hyper(root, "noop", [("ninja", "ninja"), ("rizuzida build", f"{tool} build p.pro")])
    assert os.stat(f"{root}/target/game.wad").st_mtime_ns == archive_before, "the no-op build wrote the archive"
    rows.append(row(count, "no-op", noop, "ninja", "rizuzida build"))
    print(rows[-1], end="", flush=True)
    # One changed source before every run: ninja compiles one edge and
    # concatenates the archive again; the program compiles one resource and
    # links incrementally.
    changed = f"{root}/src/d000/r00000.txt"
    one = hyper(root, "one", [("ninja", "ninja"), ("rizuzida build", f"{tool} build p.pro")],
                prepare=f"touch {changed}")
    run([tool, "build", "p.pro"], root)
    run(["touch", changed], root)
    checked = run([tool, "build", "p.pro"], root, quiet=False)
    assert f"(1 updated, 0 inserted, {count - 1} skipped, 0 deleted)" in checked, checked[-2000:]
    rows.append(row(count, "one changed", one, "ninja", "rizuzida build"))
    print(rows[-1], end="", flush=True)
    shutil.rmtree(root)
load_after = load()
print(f"load average after: {load_after:.2f}", flush=True)
if rows:
    report.append("\n## No-op build and one changed resource\n\n"
                  "No-op: every binary and the archive are up to date; the program loads the project, checks the "
                  "resource headers (written only when their text changes), checks the time stamps of every source "
                  "and binary, opens and searches the archive and links nothing; ninja reads a build file with one "
                  "edge per resource (source -> binary) and one for the archive, and stats the same files. One "
                  "changed: one source is touched before every run; ninja compiles that edge and concatenates "
                  "every binary into the archive again, the program compiles that resource and links it "
                  f"incrementally. {runs} runs after 3 warm-ups each, the two runners taking turns run by run "
                  "(each time from the start of the process to its end, as the script's process sees it), output "
                  "to /dev/null. Milliseconds, median (best).\n\n"
                  "| resources | build | ninja | rizuzida build | ratio (medians) | ratio (best) | "
                  "rizuzida user / system |\n|---|---|---|---|---|---|---|\n")
    report.extend(rows)
    report.append(f"\nTarget: ratio at most 1.0. Load average {load_before:.1f} before, {load_after:.1f} after.\n")

# 2. Parallel compile; the runners take turns so that a change of the
# machine's load falls on both alike.
if jobs > 0:
    root = make_project("compile", jobs, f"--burn {burn}")

    def clean():
        for d in ("build", "nbuild", "ntarget"):
            shutil.rmtree(f"{root}/{d}", ignore_errors=True)
        for f in (".ninja_log", ".ninja_deps"):
            try:
                os.remove(f"{root}/{f}")
            except FileNotFoundError:
                pass

    runners = {
        "rizuzida --multithreaded rebuild": [tool, "--multithreaded", "--quiet", "rebuild", "p.pro"],
        f"ninja -j {procs}": ["ninja", "-j", str(procs)],
    }
    times = {name: [] for name in runners}
    load_before = load()
    print(f"load average before: {load_before:.2f}", flush=True)
    for round in range(rounds + 1):
        for name, command in runners.items():
            clean()
            begin = time.perf_counter()
            subprocess.run(command, cwd=root, env=env, check=True, stdout=subprocess.DEVNULL)
            elapsed = time.perf_counter() - begin
            if round > 0:
                times[name].append(elapsed)
            print(f"{name}: round {round}: {elapsed:.3f} s", flush=True)
            out = "build" if command[0] == tool else "nbuild"
            built = sum(1 for _, _, files in os.walk(f"{root}/{out}") for f in files if f.endswith(".bin"))
            assert built == jobs, f"{name}: {built} of {jobs} binaries"
    load_after = load()
    print(f"load average after: {load_after:.2f}", flush=True)
    median = {name: statistics.median(t) for name, t in times.items()}
    tool_name, ninja_name = runners
    ratio = median[tool_name] / median[ninja_name]
    ideal = jobs * burn / 1000.0 / procs
    report.append(f"\n## Parallel compile of {jobs} resources\n\n"
                  f"Each stand-in compile uses {burn} ms of processor time; {procs} processors (the program "
                  f"runs at most six jobs per processor it counts, ninja {procs} at once), ideal time "
                  f"{ideal:.2f} s. The program compiles every resource (a thread, a pipe and the link header "
                  f"for each) and links all of them non-incrementally into the archive; ninja runs the same "
                  f"compiler commands and concatenates the binaries into an archive. Both start from an empty "
                  f"build directory; the runners take turns, {rounds} rounds after one warm-up.\n\n"
                  "| runner | median (s) | min (s) | max (s) |\n|---|---|---|---|\n")
    for name, t in times.items():
        report.append(f"| {name} | {median[name]:.3f} | {min(t):.3f} | {max(t):.3f} |\n")
    report.append(f"\nRatio rizuzida / ninja (medians): **{ratio:.2f}** (target: within 10%). "
                  f"Load average {load_before:.1f} before, {load_after:.1f} after.\n")
    print(f"compile: rizuzida/ninja = {ratio:.2f}", flush=True)

# The hand-written notes at the end of the file stay.
notes = ""
if os.path.exists(results):
    with open(results) as f:
        old = f.read()
    if "\n## Notes\n" in old:
        notes = old[old.index("\n## Notes\n"):]
with open(results, "w") as out:
    out.write("".join(report) + notes)
PY
