"""scripts/check-layers.sh on a copy of the tree: it passes as the tree is, and
fails, naming the file, when one source file of any folder includes a header
its part does not link. Every source folder gets a planted include in turn; a
folder of a part the table below does not know fails the test, so that a new
part gets its wrong-way case."""
import os
import shutil
import subprocess
import sys
import tempfile

source = os.path.abspath(sys.argv[1])

# For each part (the deepest folder with a CMakeLists.txt), a header it must
# not include: a layer above it, a sibling, or a part it does not link.
WRONG_WAY = {
    "base": "Diskarch/QelDiskArchive.h",
    "engine": "TavMessageView.h",
    "uiseam": "<Diskarch/QelDiskArchive.h>",
    "project": "TavApi.h",
    "app": "RzGui.h",
    "bitmap": "PixReaders.h",
    "pixbake": "TavTypes.h",
    "lexbake": "<ProjView/DOb.h>",
    "qeldisp": "qelwing/QelDisplayWinG.h",
    "dispdriver": "QelPlayHost.h",
    "runtime": "ProjView/DOb.h",
    "plugins/Common": "RzGui.h",
    "plugins/Pictor": "ScribaTypes.h",
    "plugins/Scriba": "RawdockTypes.h",
    "plugins/Rawdock": "PictorTypes.h",
    "ui": "RzCommand.h",
    "rizuzida": "PictorTypes.h",
}
READ = ("base", "engine", "uiseam", "project", "app", "bitmap", "pixbake", "lexbake", "qeldisp",
        "dispdriver", "runtime", "plugins", "ui", "rizuzida")


def check(tree):
    return subprocess.run(["bash", os.path.join(tree, "scripts/check-layers.sh"), tree],
                          capture_output=True, text=True)


def part_of(tree, folder):
    while folder and not os.path.isfile(os.path.join(tree, folder, "CMakeLists.txt")):
        folder = os.path.dirname(folder)
    return folder


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="rz-layers-") as tree:
        shutil.copy(os.path.join(source, "CMakeLists.txt"), tree)
        shutil.copytree(os.path.join(source, "scripts"), os.path.join(tree, "scripts"))
        for top in READ:
            shutil.copytree(os.path.join(source, top), os.path.join(tree, top))
        result = check(tree)
        if result.returncode != 0:
            failures.append("the tree as it is fails:\n" + result.stderr)

        folders = 0
        for dirpath, _, files in sorted(os.walk(tree)):
            rel = os.path.relpath(dirpath, tree)
            sources = sorted(f for f in files if f.endswith((".h", ".cpp")))
            if rel.split(os.sep)[0] not in READ or not sources:
                continue
            folders += 1
            part = part_of(tree, rel)
            if part not in WRONG_WAY:
                failures.append(f"{rel}: part {part or '(none)'} has no wrong-way case")
                continue
            header = WRONG_WAY[part]
            planted = os.path.join(dirpath, sources[0])
            original = open(planted).read()
            spelled = header if header.startswith("<") else f'"{header}"'
            with open(planted, "w") as out:
                out.write(f"#include {spelled}\n" + original)
            result = check(tree)
            with open(planted, "w") as out:
                out.write(original)
            name = os.path.join(rel, sources[0])
            if result.returncode != 1 or f"{name}:1: " not in result.stderr:
                failures.append(f"{name}: including {spelled} was not caught "
                                f"(status {result.returncode}):\n{result.stderr}")
        if folders < len(WRONG_WAY):
            failures.append(f"only {folders} source folders were found")

        # A file in a folder of a library that its rz_layer call does not name.
        os.makedirs(os.path.join(tree, "engine/Stray"))
        open(os.path.join(tree, "engine/Stray/Stray.cpp"), "w").write("int stray;\n")
        result = check(tree)
        if result.returncode != 1 or "engine/Stray/Stray.cpp: in no folder that rzengine names" not in result.stderr:
            failures.append("a file outside the layer's folders was not caught:\n" + result.stderr)

    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


sys.exit(main())
