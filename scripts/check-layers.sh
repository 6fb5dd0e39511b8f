#!/usr/bin/env bash
# Fails when a source file of one of the tool's libraries includes a header of a
# library it does not depend on (a higher layer or a sibling), or when the
# libraries' dependencies form a cycle. The layers, their folders and their
# dependencies are read from tavbase/CMakeLists.txt (the rz_layer calls).
#   scripts/check-layers.sh [SOURCE_ROOT]
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
exec python3 - "$root" <<'PY'
import os, re, sys

root = sys.argv[1]
cmake = open(os.path.join(root, "tavbase/CMakeLists.txt")).read()
layers = {}  # name -> {"folders": [...], "include": dir or None, "depends": [...]}
for m in re.finditer(r"^rz_layer\((\w+)(.*?)\)\s*$", cmake, re.S | re.M):
    name, body = m.group(1), m.group(2)
    words = body.split()
    entry = {"folders": [], "include": None, "depends": []}
    key = None
    for w in words:
        if w in ("FOLDERS", "INCLUDE", "DEPENDS"):
            key = w
        elif key == "FOLDERS":
            entry["folders"].append(w)
        elif key == "INCLUDE":
            entry["include"] = w.replace("${PROJECT_SOURCE_DIR}/", "")
        elif key == "DEPENDS" and w in layers:
            entry["depends"].append(w)
    layers[name] = entry
if not layers:
    sys.exit("check-layers: no rz_layer calls in tavbase/CMakeLists.txt")

failures = []

def cycle_in(graph):
    state = {}
    def visit(node, path):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return path + [node, nxt]
            if nxt not in state:
                found = visit(nxt, path + [node])
                if found:
                    return found
        state[node] = 2
        return None
    for node in sorted(graph):
        if node not in state:
            found = visit(node, [])
            if found:
                return found[found.index(found[-1]):]
    return None

declared = {n: set(e["depends"]) for n, e in layers.items()}
cycle = cycle_in(declared)
if cycle:
    failures.append("declared dependencies form a cycle: " + " -> ".join(cycle))

def reach(name, seen=None):
    seen = set() if seen is None else seen
    for d in declared[name]:
        if d not in seen:
            seen.add(d)
            reach(d, seen)
    return seen
allowed = {n: reach(n) | {n} for n in layers}

# Which library owns a file (by path relative to the root).
owner_of_dir = {}
for name, e in layers.items():
    for f in e["folders"]:
        owner_of_dir["tavbase/" + f] = name
    if e["include"]:
        owner_of_dir[e["include"]] = name
def owner(rel):
    return owner_of_dir.get(os.path.dirname(rel))

# Where an include spelling resolves: beside the file, then a tavbase folder,
# then the include/ folders.
include_dirs = ["tavbase"] + sorted({e["include"] for e in layers.values() if e["include"]})
def resolve(rel, spelled):
    here = os.path.join(os.path.dirname(rel), spelled)
    if os.path.isfile(os.path.join(root, here)):
        return os.path.normpath(here)
    for d in include_dirs:
        cand = os.path.join(d, spelled)
        if os.path.isfile(os.path.join(root, cand)):
            return os.path.normpath(cand)
    return None

used = {n: set() for n in layers}
pattern = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
for base in ["tavbase"] + include_dirs[1:]:
    for dirpath, _, files in os.walk(os.path.join(root, base)):
        for fname in sorted(files):
            if not fname.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(os.path.join(dirpath, fname), root)
            lib = owner(rel)
            if lib is None:
                failures.append(f"{rel}: in no layer's folder")
                continue
            text = open(os.path.join(root, rel), errors="replace").read()
            for m in pattern.finditer(text):
                target = resolve(rel, m.group(1))
                other = owner(target) if target else None
                if other is None or other == lib:
                    continue
                used[lib].add(other)
                if other not in allowed[lib]:
                    line = text.count("\n", 0, m.start()) + 1
                    failures.append(f"{rel}:{line}: {lib} includes {m.group(1)} of {other}, "
                                    f"which it does not depend on")

cycle = cycle_in(used)
if cycle:
    failures.append("includes form a cycle between libraries: " + " -> ".join(cycle))
for f in failures:
    print("check-layers: " + f, file=sys.stderr)
if failures:
    sys.exit(1)
print("check-layers: " + ", ".join(f"{n} on {', '.join(sorted(used[n])) or 'nothing'}" for n in layers))
PY
