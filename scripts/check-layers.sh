#!/usr/bin/env bash
# Fails when a source file includes a header of a part of the tree that its own
# part does not link, when a file of a library's folder lies in no folder the
# library names, or when the parts' dependencies form a cycle.
#
# A part is a folder whose CMakeLists.txt defines targets (the five libraries
# with their rz_layer calls, bitmap, pixbake, lexbake, qeldisp, dispdriver,
# runtime, plugins/*, ui, rizuzida); a file belongs to the deepest part that
# holds it. A part may see its own headers and those of the parts its targets
# link, directly or through those parts. Both "quoted" and <angle-bracket>
# includes are read; a spelling that names no file of the tree (a system
# header) is passed over. The tests, fuzz targets and benchmarks are hosts of
# everything and are not read.
#   scripts/check-layers.sh [SOURCE_ROOT]
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
exec python3 - "$root" <<'PY'
import os, re, sys

root = sys.argv[1]
skipped = {"build", "tests", "fuzz", "bench", "cmake", "scripts", "docs", "examples"}

def walk_tree():
    for dirpath, dirs, files in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel == ".":
            dirs[:] = sorted(d for d in dirs if d not in skipped and not d.startswith((".", "build")))
            continue
        dirs.sort()
        yield rel, sorted(files)

def calls(text):
    text = re.sub(r"#[^\n]*", "", text)
    for m in re.finditer(r"\b(\w+)\s*\(([^()]*)\)", text):
        yield m.group(1), m.group(2).split()

parts = {}  # folder -> {"targets": set, "links": set, "layer": name or None, ...}
for rel, files in walk_tree():
    if "CMakeLists.txt" not in files:
        continue
    part = {"targets": set(), "links": set(), "layer": None, "folders": [], "include": None}
    text = open(os.path.join(root, rel, "CMakeLists.txt")).read()
    for name, words in calls(text):
        if name in ("add_library", "add_executable") and words:
            if "ALIAS" not in words and "IMPORTED" not in words:
                part["targets"].add(words[0])
        elif name == "target_link_libraries" and words:
            part["links"].update(w for w in words[1:] if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))
        elif name == "rz_layer" and words:
            part["layer"] = words[0]
            part["targets"].add(words[0])
            key = None
            for w in words[1:]:
                if w in ("FOLDERS", "INCLUDE", "DEPENDS"):
                    key = w
                elif key == "FOLDERS":
                    part["folders"].append(w)
                elif key == "INCLUDE":
                    part["include"] = os.path.normpath(w.replace("${CMAKE_CURRENT_SOURCE_DIR}", rel))
                elif key == "DEPENDS":
                    part["links"].add(w)
    if part["targets"]:
        parts[rel] = part
if not any(p["layer"] for p in parts.values()):
    sys.exit("check-layers: no rz_layer call in any top-level folder's CMakeLists.txt")

owner_of_target = {t: folder for folder, p in parts.items() for t in p["targets"]}
declared = {f: {owner_of_target[t] for t in p["links"] if t in owner_of_target} - {f}
            for f, p in parts.items()}

def name(folder):
    layer = parts[folder]["layer"]
    return f"{folder}/ ({layer})" if layer else f"{folder}/"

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

cycle = cycle_in(declared)
if cycle:
    failures.append("declared dependencies form a cycle: " + " -> ".join(map(name, cycle)))

def reach(folder, seen=None):
    seen = set() if seen is None else seen
    for d in declared[folder]:
        if d not in seen:
            seen.add(d)
            reach(d, seen)
    return seen
allowed = {f: reach(f) | {f} for f in parts}

def owner(rel):
    best = None
    for folder in parts:
        if (rel + "/").startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best

# Where an include spelling resolves: beside the file, then in its own part,
# then in every other part (its folder, and a library's include folder).
def bases_of(folder):
    p = parts[folder]
    return [folder] + ([p["include"]] if p["include"] else [])
def resolve(rel, spelled, own):
    here = os.path.normpath(os.path.join(os.path.dirname(rel), spelled))
    if os.path.isfile(os.path.join(root, here)):
        return here
    for folder in [own] + sorted(f for f in parts if f != own):
        for base in bases_of(folder):
            cand = os.path.normpath(os.path.join(base, spelled))
            if os.path.isfile(os.path.join(root, cand)):
                return cand
    return None

used = {f: set() for f in parts}
pattern = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)
for rel_dir, files in walk_tree():
    for fname in files:
        if not fname.endswith((".h", ".hpp", ".cpp", ".c")):
            continue
        rel = os.path.join(rel_dir, fname)
        lib = owner(rel)
        if lib is None:
            failures.append(f"{rel}: in no folder with a CMakeLists.txt that builds it")
            continue
        p = parts[lib]
        if p["layer"]:
            inner = os.path.relpath(rel_dir, lib)
            if rel_dir != p["include"] and inner.split(os.sep)[0] not in p["folders"]:
                failures.append(f"{rel}: in no folder that {p['layer']} names in {lib}/CMakeLists.txt")
        text = open(os.path.join(root, rel), errors="replace").read()
        for m in pattern.finditer(text):
            spelled = m.group(1) or m.group(2)
            target = resolve(rel, spelled, lib)
            other = owner(target) if target else None
            if other is None or other == lib:
                continue
            used[lib].add(other)
            if other not in allowed[lib]:
                line = text.count("\n", 0, m.start()) + 1
                failures.append(f"{rel}:{line}: {name(lib)} includes {spelled} of {name(other)}, "
                                f"which it does not link")

cycle = cycle_in(used)
if cycle:
    failures.append("includes form a cycle between parts: " + " -> ".join(map(name, cycle)))
for f in failures:
    print("check-layers: " + f, file=sys.stderr)
if failures:
    sys.exit(1)
print("check-layers: " + "; ".join(f"{name(f)} on {', '.join(sorted(used[f])) or 'nothing'}"
                                   for f in sorted(parts)))
PY
