#!/usr/bin/env bash
# The Windows side of the test run: cross-builds the project for 32-bit
# Windows (tools/windows/build-deps.sh first, a cache hit after the first
# run) and runs every suite under Wine.
#
#   tools/windows/test.sh [build folder]     (default build/windows)
#
# Each test program runs whole, as one Wine process, in a Wine prefix of its
# own, because its cases set the prefix's registry and common application
# data folder; several programs run at once. The Wine servers live for the
# whole run. Cases that check the Linux side only (its registry file, its ELF
# version section, its file modes) or where Wine departs from Windows are
# listed in tools/windows/linux-only-tests.txt with the reason, and left out
# by each program's filter.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
failure_report_name=windows
. "$root/tools/failure-report.sh"
build=${1:-$root/build/windows}
. "$here/env.sh"
jobs=$("$root/tools/build-jobs.sh")

phase_start=$(date +%s)
phase() { echo "windows: $1 in $(( $(date +%s) - phase_start )) s"; phase_start=$(date +%s); }

# The dependency cache: exclusive while it is checked or built, then shared
# for the cross build, so that no other run rebuilds it under this one.
step_begin "the dependencies"
pendra_lock 8 "$PENDRA_MINGW_CACHE/deps.lock" "dependency cache"
PENDRA_DEPS_LOCK_HELD=1 "$here/build-deps.sh"
flock -s 8
phase "dependencies ready"

step_begin "the cross build"
# Line tables are all the test build's debug information: a crash's stack
# still names files and lines, and compiling and linking take less time.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" -DPENDRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs"
flock -u 8
phase "cross build done"

# The test programs run side by side, each in a Wine prefix of its own: a
# pool of copies of the first prefix, handed out by ctest as resources. A
# program under Wine waits on the Wine server much of its time, so even two
# cores run three of them at once well. The pool and its servers belong to
# this run until it ends.
step_begin "the Wine prefixes"
slots=${PENDRA_WINE_SLOTS:-3}
pendra_lock 9 "$WINEPREFIX.lock" "Wine prefix"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init </dev/null >/dev/null 2>&1 || true
  wineserver -w
  phase "Wine prefix made"
fi
stop_servers() {
  for ((i = 0; i < slots; i++)); do
    WINEPREFIX=$(pendra_pool_prefix $i) wineserver -k >/dev/null 2>&1 || true
  done
}
trap stop_servers EXIT
pool_file=$(cd "$build" && pwd)/wine-prefixes.json
pool=
for ((i = 0; i < slots; i++)); do
  prefix=$(pendra_pool_prefix $i)
  if [ $i -gt 0 ]; then  # a fresh copy each run: a third of a second
    rm -rf "$prefix"
    cp -a "$WINEPREFIX" "$prefix"
  fi
  # Their output goes nowhere so that ctest never waits for it; Wine's own
  # services start here rather than with the first program, whose output
  # they would hold.
  WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1 || true  # already running: keep that one
  WINEPREFIX=$prefix wineboot </dev/null >/dev/null 2>&1 &
  pool+="${pool:+, }{\"id\": \"$i\"}"
done
wait
printf '{"version": {"major": 1, "minor": 0}, "local": [{"wineprefixes": [%s]}]}\n' "$pool" >"$pool_file"

step_begin "the suites under Wine"
ctest --test-dir "$build" -j "$slots" --resource-spec-file "$pool_file" --output-on-failure
phase "suites under Wine passed"
