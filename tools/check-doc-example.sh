#!/usr/bin/env bash
# The integration guide (doc/integrating.md) shows the C++ example host as
# it compiles: its main.cc and CMakeLists.txt, each in the first fenced
# block after the line that names it. Fails with a diff when either has
# drifted from the file.
#   tools/check-doc-example.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
guide=doc/integrating.md

# block_after MARKER: the first fenced block after the first line holding MARKER.
block_after() {
  awk -v marker="$1" '
    !found && index($0, marker) { found = 1; next }
    found && !inside && /^```/ { inside = 1; next }
    inside && /^```/ { exit }
    inside { print }' "$root/$guide"
}

status=0
check() {
  if ! diff -u "$root/examples/host-cpp/$2" <(block_after "$1") --label "examples/host-cpp/$2" --label "$guide"; then
    status=1
  fi
}
check 'The C++ host, `examples/host-cpp/main.cc`:' main.cc
check 'and its `CMakeLists.txt`:' CMakeLists.txt
exit $status
