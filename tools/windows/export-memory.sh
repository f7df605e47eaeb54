#!/usr/bin/env bash
# The 32-bit address space at its largest use: WriteEntriesToJson of the
# Windows DLL over a store of COUNT typical entries (default 500,000), under
# Wine, with the time and the process's memory peaks
# (bench/export_memory/export_memory.cc). Run by hand, not by the suites.
#
#   tools/windows/export-memory.sh [COUNT] [Windows build] [Linux build] [store]
#       (defaults: 500000, build/windows, build/default, $TMPDIR/pendra-export-COUNT)
#
# Both builds must be configured. The Linux program writes the entry files
# (a few seconds per 100,000; under Wine it would take minutes), the Windows
# one exports them; a store filled by an earlier run with the same COUNT is
# used again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tools/failure-report.sh"
count=${1:-500000}
windows_build=${2:-$root/build/windows}
linux_build=${3:-$root/build/default}
store=${4:-${TMPDIR:-/tmp}/pendra-export-$count}
. "$here/env.sh"
jobs=$("$root/tools/build-jobs.sh")

cmake --build "$linux_build" -j "$jobs" --target export_memory
cmake --build "$windows_build" -j "$jobs" --target export_memory pendra

if [ "$(cat "$store/filled" 2>/dev/null)" != "$count" ]; then
  rm -rf "$store"
  "$linux_build/bench/export_memory/export_memory" fill "$store" "$count"
  echo "$count" >"$store/filled"
fi

pendra_lock 9 "$WINEPREFIX.lock" "Wine prefix"
[ -f "$WINEPREFIX/system.reg" ] || { mkdir -p "$WINEPREFIX"; wineboot --init </dev/null >/dev/null 2>&1 || true; }
wine "$windows_build/bin/export_memory.exe" export "$(winepath -w "$store")"
