#!/bin/sh
# No-op build and one changed resource of a project of the real resource types
# beside ninja.
#
# For each size in RESOURCES the command line makes a project: half of it
# bitmaps (8-bit BMP pictures mapped onto the palette that the project's
# palette picture compiles to), a quarter scripts that include the resource
# header and a shared header, a quarter binary files (copied by the build).
# Its build.ninja runs the same compile commands as the project's build (taken
# from `rizuzida --verbose rebuild`, into a build folder of its own): the
# scripts' dependency files as `depfile` (lexbake writes one path a line; the
# rule turns it into a make rule, `deps = gcc`), the palette as an implicit
# input of every mapped bitmap, `cp` for a binary file, and the archive step
# (`cat` of every binary). Both runners are timed as whole processes, taking
# turns run by run (bench/alternate.py): first both no-op, then with one
# bitmap's source touched before every run (ninja compiles that edge and
# concatenates the archive again; the program compiles that resource and
# links incrementally).
#
#   bench/build/real.sh [BUILD_DIR]          (default: build)
#   RESOURCES="1000 10000" RUNS=20 bench/build/real.sh build
#
# With BEFORE=DIR (the bin folder of another build of the tool, such as the
# version before a change) its `rizuzida build` takes turns in the no-op runs
# as a third runner.
#
# With PROFILE=1 it also counts the system calls of one no-op run of each
# runner (strace -c -f) at every size.
set -eu
case "${1:-}" in
-h|--help)
    sed -n '2,/^set -eu/p' "$0" | sed -n 's/^# \{0,1\}//p'
    exit 0 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
resources=${RESOURCES:-1000 10000}
runs=${RUNS:-20}
for file in rizuzida pixbake lexbake Pictor.tav Scriba.tav Rawdock.tav; do
    [ -e "$build/bin/$file" ] || { echo "real.sh: $build/bin/$file missing; build first" >&2; exit 1; }
done
for program in ninja python3; do
    command -v "$program" >/dev/null || { echo "real.sh: $program not found" >&2; exit 1; }
done
# KEEP=DIR makes the projects in DIR (new or empty) and leaves them there, for
# profiling a runner by hand.
if [ -n "${KEEP:-}" ]; then
    mkdir -p "$KEEP"
    work=$(cd "$KEEP" && pwd)
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

before=${BEFORE:-}
if [ -n "$before" ]; then
    [ -x "$before/rizuzida" ] || { echo "real.sh: $before/rizuzida missing" >&2; exit 1; }
    before=$(cd "$before" && pwd)
fi
python3 - "$work" "$build/bin" "$here/../alternate.py" "$resources" "$runs" "${PROFILE:-0}" "$before" <<'PY'
import json, os, re, shlex, statistics, struct, subprocess, sys

work, bin_dir, alternate, sizes, runs, profile, before = sys.argv[1:8]
tool = f"{bin_dir}/rizuzida"
env = dict(os.environ, XDG_CONFIG_HOME=f"{work}/config", RIZUZIDA_USER="bench")


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, env=env, check=True, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout


def bmp(path, width, height, seed):
    """An uncompressed 8-bit BMP with a 256-colour table."""
    table = b"".join(bytes(((i * 7 + seed) % 256, (i * 13) % 256, (i * 29 + seed) % 256, 0)) for i in range(256))
    stride = (width + 3) & ~3
    pixels = b"".join(bytes((x * 3 + y * 5 + seed) % 256 for x in range(width)) + bytes(stride - width)
                      for y in range(height))
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    with open(path, "wb") as out:
        out.write(header + info + table + pixels)


def make_project(count):
    root = f"{work}/real{count}"
    src = f"{root}/src"
    bitmaps, scripts = count // 2, count // 4
    binaries = count - bitmaps - scripts
    os.makedirs(f"{src}/scripts")
    bmp(f"{src}/palette.bmp", 16, 16, 0)
    for n in range(bitmaps):
        folder = f"{src}/pictures/d{n // 100:03d}"
        os.makedirs(folder, exist_ok=True)
        bmp(f"{folder}/p{n:05d}.bmp", 16, 16, n)
    with open(f"{src}/scripts/common.h", "w") as out:
        out.write("#define START_X 4\n#define START_Y 8\n")
    for n in range(scripts):
        folder = f"{src}/scripts/d{n // 100:03d}"
        os.makedirs(folder, exist_ok=True)
        with open(f"{folder}/s{n:05d}.bas", "w") as out:
            out.write(f"BEGIN ID_BAS_S{n:05d} Script;\n#include \"../resource.h\"\n#include \"../common.h\"\n\n"
                      f"START:\n\tx = START_X + {n};\n\ty = START_Y;\n\tRETURN;\nEND;\n")
    for n in range(binaries):
        folder = f"{src}/data/d{n // 100:03d}"
        os.makedirs(folder, exist_ok=True)
        with open(f"{folder}/f{n:05d}.bin", "wb") as out:
            out.write(bytes((n + i) % 256 for i in range(256)))

    run([tool, "--yes", "new", "p.pro", "--source", "src", "--build", "build", "--target", "target",
         "--header", "src/scripts", "--central", "build", "--archive", "1=game.wad",
         "--set", "ArchiveIndex=1"], root)
    run([tool, "add", "p.pro", "Bitmap", "src/palette.bmp"], root)
    for key, value in (("GeneratePalette", "1"), ("IncludePalette", "1")):
        run([tool, "set", "p.pro", "Bitmap/palette.bmp", key, value], root)
    palette = run([tool, "get", "p.pro", "Bitmap/palette.bmp", "Target"], root).strip()
    palette = palette.split(" = ", 1)[1] + ".pal"
    run([tool, "add", "p.pro", "Bitmap", "src/pictures"], root)
    run([tool, "set", "p.pro", "Bitmap/pictures", "MainPalette", palette], root)
    run([tool, "add", "p.pro", "BasicScript", "src/scripts"], root)
    run([tool, "add", "p.pro", "Binary", "src/data"], root)
    run([tool, "set", "p.pro", "BasicScript", "ArchiveIndex", "1"], root)

    # The compile commands of the project's own build, into nbuild/.
    log = run([tool, "--verbose", "rebuild", "p.pro"], root)
    builddir = f"{root}/build/"
    lines = ["rule pix", "  command = $cmd",
             "rule lex", "  command = $cmd && { printf '%s:' $out; sed 's/^/ /' $out.d | tr -d '\\n'; echo; } > $out.dd",
             "  depfile = $out.dd", "  deps = gcc",
             "rule copy", "  command = cp $in $out",
             "rule archive", "  command = xargs cat < $out.rsp > $out",
             "  rspfile = $out.rsp", "  rspfile_content = $in"]
    outputs = []
    nbuild = lambda path: "nbuild/" + path[len(builddir):]
    for line in log.splitlines():
        words = line.split(None, 1)
        if not words or words[0] not in ("pixbake.exe", "lexbake.exe"):
            continue
        argv = shlex.split(line)
        argv[0] = f"{bin_dir}/{argv[0][:-4]}"
        source = argv[argv.index("-source") + 1]
        for option in ("-bin", "-pal", "-palmap"):
            if option in argv:
                i = argv.index(option) + 1
                argv[i] = nbuild(argv[i])
        out = argv[argv.index("-bin") + 1]
        extra = ""
        if "-pal" in argv:
            extra = " | " + argv[argv.index("-pal") + 1]
        implicit = ""
        if "-palmap" in argv:
            implicit = " | " + argv[argv.index("-palmap") + 1]
        rule = "pix" if argv[0].endswith("pixbake") else "lex"
        lines.append(f"build {out}{extra}: {rule} {source}{implicit}")
        lines.append(f"  cmd = {shlex.join(argv)}")
        outputs.append(out)
    shown = run([tool, "show", "p.pro"], root)
    copies = re.findall(r"File '[^']*' (\d+) \S+ path=\$SOURCEDIR1/(data/\S+)", shown)
    for rid, path in copies:
        out = f"nbuild/{int(rid) % 16:02d}/bin{int(rid):05d}.bin"
        lines.append(f"build {out}: copy src/{path}")
        outputs.append(out)
    assert len(outputs) == count + 1, f"{len(outputs)} edges for {count + 1} resources"
    lines.append("build ntarget/game.wad: archive " + " ".join(outputs))
    with open(f"{root}/build.ninja", "w") as out:
        out.write("\n".join(lines) + "\n")
    for d in sorted({os.path.dirname(o) for o in outputs}) + ["ntarget"]:
        os.makedirs(f"{root}/{d}", exist_ok=True)
    run(["ninja", "-j", "8"], root)
    run([tool, "build", "p.pro"], root)  # settles the time stamps: nothing is left to link
    checked = run([tool, "build", "p.pro"], root)
    expected = f"{count + 1} files (0 updated, 0 inserted, {count + 1} skipped, 0 deleted)"
    assert expected in checked, checked[-2000:]
    assert "no work to do" in run(["ninja"], root)
    return root


def alternating(root, commands, prepare=None):
    """Medians and bests (ms) of the commands, run by turns."""
    argv = [sys.executable, alternate, "--output", "null", "--runs", runs, "--warmup", "3",
            "--json", f"{root}/times.json"]
    if prepare:
        argv += ["--prepare", prepare]
    for name, command in commands:
        argv += ["-n", name, command]
    out = subprocess.run(argv, env=env, check=True, text=True, stderr=subprocess.PIPE).stderr
    print(out, end="", flush=True)
    loads = re.findall(r"load average (?:before|after): (\S+)", out)
    t = {r["command"]: r["times"] for r in json.load(open(f"{root}/times.json"))["results"]}
    med = {k: statistics.median(v) * 1e3 for k, v in t.items()}
    best = {k: min(v) * 1e3 for k, v in t.items()}
    return med, best, " / ".join(loads)


rows = []
for count in [int(n) for n in sizes.split()]:
    root = make_project(count)
    os.chdir(root)
    commands = [("ninja", "ninja"), ("rizuzida build", f"{tool} build p.pro")]
    if before:
        commands.append(("before", f"{before}/rizuzida build p.pro"))
    archive = os.stat(f"{root}/target/game.wad").st_mtime_ns
    med, best, loads = alternating(root, commands)
    assert os.stat(f"{root}/target/game.wad").st_mtime_ns == archive, "the no-op build wrote the archive"
    extra = f" {med['before']:.1f} ({best['before']:.1f}) | {med['before'] / med['ninja']:.2f} |" if before else ""
    rows.append(f"| {count + 1} | no-op | {med['ninja']:.1f} ({best['ninja']:.1f}) | {med['rizuzida build']:.1f} "
                f"({best['rizuzida build']:.1f}) | **{med['rizuzida build'] / med['ninja']:.2f}** | {loads} |{extra}")
    print(rows[-1], flush=True)
    changed = "src/pictures/d000/p00000.bmp"
    med, best, loads = alternating(root, commands[:2], prepare=f"touch {changed}")
    rows.append(f"| {count + 1} | one changed | {med['ninja']:.1f} ({best['ninja']:.1f}) | "
                f"{med['rizuzida build']:.1f} ({best['rizuzida build']:.1f}) | "
                f"**{med['rizuzida build'] / med['ninja']:.2f}** | {loads} |" + (" | |" if before else ""))
    print(rows[-1], flush=True)
    run(["touch", changed], root)
    checked = run([tool, "build", "p.pro"], root)
    expected = f"{count + 1} files (1 updated, 0 inserted, {count} skipped, 0 deleted)"
    assert expected in checked, checked[-2000:]
    run(["ninja"], root)
    if profile == "1":
        for name, argv in (("ninja", ["ninja"]), ("rizuzida build", [tool, "build", "p.pro"])):
            trace = subprocess.run(["strace", "-c", "-f", "-o", f"{root}/{name[:5]}.strace"] + argv, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print(f"--- {name}, {count + 1} resources, system calls:")
            print(open(f"{root}/{name[:5]}.strace").read(), flush=True)
print()
print("| resources | build | ninja (ms) | rizuzida build (ms) | ratio (medians) | load average before / after |"
      + (" before (ms) | before / ninja |" if before else ""))
print("|---|---|---|---|---|---|" + ("---|---|" if before else ""))
print("\n".join(rows))
PY
