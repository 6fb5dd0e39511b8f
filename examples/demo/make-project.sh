#!/bin/sh
# Writes examples/demo/demo.pro with the project model:
#   examples/demo/make-project.sh BUILD/bin
# (the bin directory of a build, which holds rz-demo-project).
set -eu
bin=${1:?usage: make-project.sh BUILD/bin}
here=$(cd "$(dirname "$0")" && pwd)
"$bin/rz-demo-project" "$here/demo.pro"
echo "wrote $here/demo.pro"
