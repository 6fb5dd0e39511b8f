#!/usr/bin/env bash
# Sets everything up, builds the tools, and builds the bundled demo project
# (examples/demo) from its sources into its archives in a fresh output
# directory, then prints what each archive holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
out="$build/demo-output"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
rm -rf "$out"
"$root/examples/demo/build-demo.sh" "$build/bin" "$out"
