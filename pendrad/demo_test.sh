#!/usr/bin/env bash
# The pendrad demo as CI runs it (as root): run whole, it tells each step's
# outcome; interrupted while a program is held, it stops and removes all it
# started; for a user without root it runs the pendractl walk-through.
#   pendrad/demo_test.sh BUILD_DIR     (exit 77: skipped, not root)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: demo_test.sh BUILD_DIR}" && pwd)
demo_folder=$build/pendrad-demo
export PENDRAD_DEMO_FOLDER=$demo_folder
[ "$(id -u)" -eq 0 ] || { echo "skipped: the pendrad demo runs as root"; exit 77; }
if ! why=$(unshare -m --propagation private true 2>&1); then
  echo "skipped: no private mount namespace here: $why"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# Nothing of a demo is left: its folder, its mount and its processes.
left_over() {
  local what=
  [ -e "$demo_folder" ] && what="$what folder"
  grep -qF "$demo_folder" /proc/mounts && what="$what mount"
  pgrep -f -- "$demo_folder/" >/dev/null && what="$what processes ($(pgrep -f -- "$demo_folder/" | tr '\n' ' '))"
  echo "$what"
}
# Removes what a failed case left, so that the next case starts clean.
clear_left_overs() {
  local pid
  for pid in $(pgrep -f -- "$demo_folder/"); do kill -KILL "$pid" 2>/dev/null || true; done
  grep -qF "$demo_folder" /proc/mounts && umount -l "$demo_folder/watched" 2>/dev/null
  rm -rf "$demo_folder"
}

# --- Run whole: every step says what the user sees, in order.
status=0
timeout -k 5 120 "$here/demo.sh" "$build" >"$out/whole.txt" 2>&1 </dev/null || status=$?
[ $status -eq 0 ] || fail "the demo exited $status"
expected=(
  '^== pendra-server, the back end, on SQLite$'
  '^== pendrad in front of the tmpfs '
  '^\$ watched/hello hello from a program pendra held$'
  '^pendrad captured it and submitted it: pendra-server has [0-9a-f]{16}…, no verdict yet$'
  '^still held after [0-9]+ ms$'
  "^an analyst sets it clean \(\"a known greeting tool\"\) through pendra-server's admin API$"
  '^released [0-9]+ ms after the verdict: hello from a program pendra held$'
  '^  pendrad: holding watched/hello \([0-9a-f]{16}…\), 1 waiting on it$'
  "^run again: again, at once \([0-9]+ ms, no hold: its verdict is known\)$"
  "^pendrad captured and submitted it; the analysis of its sample decided, no analyst: analyzer:yara:DemoDropper$"
  '^denied [0-9]+ ms after it started \(exit 126\): env: .watched/dropper.: Operation not permitted$'
  '^run again: env: .watched/dropper.: Operation not permitted \(exit 126, at once\)$'
  '^the analyst does not answer$'
  '^released by monitor mode [0-9]+ ms after it started \(hold_seconds 6\): [0-9:]{8} ran$'
  '^  pendrad: allow watched/late \([0-9a-f]{16}…\): no verdict within hold_seconds; would deny in lockdown \(monitor\)$'
  '^== What pendrad counted$'
  '^executions +5$'
  '^hello   [0-9a-f]{16}…  verdict clean, sample kept$'
  '^dropper [0-9a-f]{16}…  verdict malicious, sample kept$'
  '^late    [0-9a-f]{16}…  verdict none, sample kept$'
)
line=0
for pattern in "${expected[@]}"; do
  # Each line after the one before it.
  found=$(tail -n +$((line + 1)) "$out/whole.txt" | grep -nE -m 1 -- "$pattern" | cut -d: -f1 || true)
  if [ -z "$found" ]; then
    fail "no line /$pattern/ after line $line"
  else
    line=$((line + found))
  fi
done
left=$(left_over)
[ -z "$left" ] || { fail "the demo left its$left"; clear_left_overs; }
[ $failed -eq 0 ] || { echo "--- the demo's output:"; cat "$out/whole.txt"; }

# --- Stopped while a program is held: Ctrl-C (SIGINT to the terminal's
# foreground process group, every process of the demo) and SIGTERM to the
# demo's own pid alone (timeout, a service manager): the trap stops and
# removes everything either way, its children killed by their pids.
interrupt() {  # interrupt NAME SIGNAL TARGET(group|pid)
  local name=$1 signal=$2 target=$3 log=$out/$1.txt
  # A process group of its own, as a terminal's foreground job (a
  # background job of a script ignores SIGINT).
  set -m
  "$here/demo.sh" "$build" >"$log" 2>&1 </dev/null &
  local demo_pid=$!
  set +m
  local held=
  for _ in $(seq 300); do
    grep -q '^pendrad captured it and submitted it' "$log" && { held=1; break; }
    sleep 0.1
  done
  [ -n "$held" ] || fail "$name: the demo never held its first program"
  if [ "$target" = group ]; then kill "-$signal" -- "-$demo_pid"; else kill "-$signal" "$demo_pid"; fi
  for _ in $(seq 150); do kill -0 "$demo_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$demo_pid" 2>/dev/null; then
    fail "$name: the demo did not end within 15 s"
    kill -KILL -- "-$demo_pid"
  fi
  local status=0
  wait "$demo_pid" || status=$?
  [ $status -eq 130 ] || fail "$name: the demo exited $status, not 130"
  grep -q '^Interrupted: everything the demo started is stopped and removed.$' "$log" ||
    fail "$name: the demo did not say it was interrupted"
  # Whatever it left is gone before the next case begins.
  local left
  left=$(left_over)
  if [ -n "$left" ]; then
    fail "$name: the demo left its$left"
    clear_left_overs
  fi
  [ $failed -eq 0 ] || { echo "--- $name: the demo's output:"; cat "$log"; }
}
interrupt ctrl-c INT group
interrupt sigterm TERM pid

# --- A user without root (and without sudo at hand) is told why and gets
# the pendractl walk-through, whole. It writes into the build folder it is
# given: one of links to this build, in a folder of that user's own.
as_user=$out/as-user
mkdir -p "$as_user"
for part in tools components pendrad server framework; do
  [ -e "$build/$part" ] && ln -s "$build/$part" "$as_user/$part"
done
chown nobody "$as_user"
chmod 0755 "$out"
status=0
timeout -k 5 120 setpriv --reuid=nobody --regid=nogroup --clear-groups env -u SUDO_USER PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  "$here/demo.sh" "$as_user" >"$out/as-user.txt" 2>&1 </dev/null || status=$?
if [ $status -ne 0 ] ||
   [ "$(head -n 2 "$out/as-user.txt")" != "The pendrad demo is not possible here: it needs root (fanotify and a mount namespace of its own), and sudo is not at hand.
Running the pendractl walk-through instead." ] ||
   ! grep -q '^== Done; log: ' "$out/as-user.txt"; then
  fail "without root: exit $status"
  cat "$out/as-user.txt"
fi

[ $failed -eq 0 ] && echo "the pendrad demo: whole, interrupted, and without root, as expected"
exit $failed
