#!/usr/bin/env bash
# The Windows side of the test run: cross-builds the project for 32-bit
# Windows (tools/windows/build-deps.sh first, a cache hit after the first
# run) and runs every suite under Wine, one test at a time because the
# tests set the machine's registry and common application data folder.
#
#   tools/windows/test.sh [build folder]     (default build/windows)
#
# Tests that check behaviour of the Linux side only (its registry file, its
# ELF version section, its file modes) or where Wine departs from Windows
# are listed in tools/windows/linux-only-tests.txt with the reason.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/windows}
jobs=$(nproc 2>/dev/null || echo 2)

"$here/build-deps.sh"

cache=${PENDRA_MINGW_CACHE:-/var/cache/pendra-mingw}
export PENDRA_MINGW_PREFIX=$cache/prefix
export WINEPREFIX=${PENDRA_WINEPREFIX:-$cache/wine} WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=
unset DISPLAY

# One persistent Wine server for the whole run: without it every test would
# start (and ctest wait for) a server of its own. Its output goes nowhere so
# that ctest never waits for it.
start=$(date +%s)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init </dev/null >/dev/null 2>&1 || true
  echo "windows: Wine prefix made in $(( $(date +%s) - start )) s"
fi
wineserver -p </dev/null >/dev/null 2>&1 || true  # already running: keep that one
# Wine's own services start with the first program and inherit its output;
# started here, they hold no pipe that ctest or ninja would wait for.
wineboot </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" -DPENDRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs"

exclude=$(grep -v -E '^[[:space:]]*(#|$)' "$here/linux-only-tests.txt" | awk '{print $1}' | paste -sd'|')
ctest --test-dir "$build" -j 1 --timeout 600 --output-on-failure ${exclude:+-E "^($exclude)\$"}
