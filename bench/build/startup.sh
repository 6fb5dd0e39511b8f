#!/bin/sh
# Start-up of the command line beside ninja's: a no-op build of RESOURCES
# stand-in resources (default 100, one folder per 100, as run.sh makes them)
# beside ninja's no-op on the equivalent build file, and `rizuzida version`
# beside `ninja --version`, whole processes taking turns run by run
# (bench/alternate.py). Then, once each, what the load of the machine does not
# move: the shared objects initialised (LD_DEBUG=files), the dynamic loader's
# symbol look-ups (LD_DEBUG=bindings), the system calls (strace -c -f) and,
# when valgrind is installed, the instructions in user space (callgrind).
#
#   bench/build/startup.sh [BUILD_DIR]          (default: build)
#   RESOURCES=100 RUNS=40 bench/build/startup.sh build
set -eu
case "${1:-}" in -h | --help) sed -n '2,/^set -eu/{/^set -eu/d; s/^# \{0,1\}//; p}' "$0"; exit 0 ;; esac
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
count=${RESOURCES:-100}
runs=${RUNS:-40}
compiler="$build/bin/standin_compiler"
plugin="$build/tests/doc/plugin/standin.tav"
for file in "$build/bin/rizuzida" "$compiler" "$plugin"; do
    [ -e "$file" ] || { echo "startup.sh: $file missing; build first" >&2; exit 1; }
done
for program in ninja python3; do
    command -v "$program" >/dev/null || { echo "startup.sh: $program not found" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program finds its plug-ins beside itself: a tool directory with the
# program, the tool's libraries and the stand-in resource type only.
mkdir -p "$work/tool"
cp "$build/bin/rizuzida" "$work/tool/"
for lib in "$build"/bin/lib*.so*; do
    ln -s "$lib" "$work/tool/"
done
cp "$plugin" "$work/tool/"
export XDG_CONFIG_HOME="$work/config" RIZUZIDA_USER=bench
tool="$work/tool/rizuzida"

python3 - "$work" "$tool" "$compiler" "$count" <<'PY'
import os, re, subprocess, sys

work, tool, compiler, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
root = f"{work}/p"


def run(args):
    return subprocess.run(args, cwd=root, check=True, text=True, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT).stdout


for n in range(count):
    folder = f"{root}/src/d{n // 100:03d}"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/r{n:05d}.txt", "w") as source:
        source.write(f"resource {n}\n")
run([tool, "--yes", "new", "p.pro", "--source", "src", "--build", "build", "--target", "target", "--header",
     "headers", "--central", "central", "--archive", "1=game.wad", "--set", f"LexbakeExecutable={compiler}",
     "--set", "LexbakeCommandArgs=", "--set", "ArchiveIndex=1"])
run([tool, "add", "p.pro", "Standin"] + [f"src/{f}" for f in sorted(os.listdir(f"{root}/src"))])
pairs = re.findall(r"File '[^']*' (\d+) \S+ path=\$SOURCEDIR1/(\S+)", run([tool, "show", "p.pro"]))
assert len(pairs) == count, f"{len(pairs)} of {count} resources in the project"
lines = ["rule cc", f"  command = {compiler} --source $in $out", "rule archive",
         "  command = xargs cat < $out.rsp > $out", "  rspfile = $out.rsp", "  rspfile_content = $in"]
binaries = []
for rid, path in pairs:
    binaries.append(f"nbuild/{int(rid) % 16:02d}/txt{int(rid):05d}.bin")
    lines.append(f"build {binaries[-1]}: cc src/{path}")
lines.append("build ntarget/game.wad: archive " + " ".join(binaries))
with open(f"{root}/build.ninja", "w") as out:
    out.write("\n".join(lines) + "\n")
run([tool, "rebuild", "p.pro"])
run(["ninja"])
run([tool, "build", "p.pro"])  # settles the time stamps: nothing is left to link
assert f"(0 updated, 0 inserted, {count} skipped, 0 deleted)" in run([tool, "build", "p.pro"])
assert "no work to do" in run(["ninja"])
PY

cd "$work/p"
python3 "$here/../alternate.py" --runs "$runs" --warmup 3 --output null \
    -n "ninja (no-op)" ninja -n "rizuzida build (no-op)" "$tool build p.pro"
python3 "$here/../alternate.py" --runs "$runs" --warmup 3 --output null \
    -n "ninja --version" "ninja --version" -n "rizuzida version" "$tool version"

count_of() {  # count_of NAME COMMAND...: the figures that the machine's load does not move
    name=$1
    shift
    objects=$(LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -c 'calling init' || true)
    lookups=$(LD_DEBUG=bindings "$@" 2>&1 >/dev/null | grep -c 'binding file' || true)
    calls=-
    if command -v strace >/dev/null 2>&1; then
        strace -f -c -o "$work/calls" "$@" >/dev/null 2>&1
        calls=$(awk '$NF == "total" { print $4 }' "$work/calls")
    fi
    instructions=-
    if command -v valgrind >/dev/null 2>&1; then
        instructions=$(valgrind --tool=callgrind --callgrind-out-file="$work/callgrind" "$@" 2>&1 >/dev/null |
                       sed -n 's/.*refs: *//p' | tr -d ',')
    fi
    echo "| $name | $objects | $lookups | $calls | $instructions |"
}
echo
echo "| command | shared objects | symbol look-ups | system calls | instructions |"
echo "|---|---|---|---|---|"
count_of "ninja (no-op)" ninja
count_of "rizuzida build (no-op)" "$tool" build p.pro
count_of "ninja --version" ninja --version
count_of "rizuzida version" "$tool" version
