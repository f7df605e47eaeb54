#!/usr/bin/env bash
# The demo of pendrad: the whole life of three unknown programs on a tmpfs
# that pendrad watches, with pendra-server on SQLite as the back end.
#   pendrad/demo.sh BUILD_DIR
# It needs root (fanotify, and a mount namespace of its own so that the
# tmpfs is seen by nobody else); without root it asks sudo, and without
# either, or where no private mount namespace can be made (a chroot), it
# says so and runs the pendractl walk-through. Writes only under
# BUILD_DIR/pendrad-demo, and removes that, its mount and its processes
# (killed by their pids) on exit and on Ctrl-C.
set -euo pipefail
. "$(dirname "$0")/../tools/failure-report.sh"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: pendrad/demo.sh BUILD_DIR}" && pwd)

walkthrough() {
  echo "The pendrad demo is not possible here: $1."
  echo "Running the pendractl walk-through instead."
  # As the user who asked sudo: the walk-through's store lies in their build
  # folder, which the library run as root rightly refuses to trust.
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    exec runuser -u "$SUDO_USER" -- "$here/../tools/pendractl/demo.sh" "$build"
  fi
  exec "$here/../tools/pendractl/demo.sh" "$build"
}

if [ "${PENDRAD_DEMO_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    # A password prompt only where someone can answer it.
    if command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
      echo "pendrad needs root (fanotify and a mount namespace of its own): asking sudo."
      exec sudo "$0" "$build"
    fi
    walkthrough "it needs root (fanotify and a mount namespace of its own), and sudo is not at hand"
  fi
  # The namespace's / private, so that its mount reaches no other process.
  if ! why=$(unshare -m --propagation private true 2>&1); then
    walkthrough "no private mount namespace can be made (${why:-unshare failed})"
  fi
  PENDRAD_DEMO_NAMESPACE=1 exec unshare -m --propagation private "$0" "$build"
fi

pendrad=$build/pendrad/pendrad
server_bin=$build/server/pendra-server
sender_folder=$build/components/zelsender
for program in "$pendrad" "$server_bin" "$sender_folder/zelSender"; do
  [ -x "$program" ] || { echo "pendrad/demo.sh: $program is missing; build $build first" >&2; exit 1; }
done
# The daemons run as root and trust only files that no other user could
# have put there: the demo's folder is root's own, under /tmp unless
# PENDRAD_DEMO_FOLDER names one (the test's).
if [ -n "${PENDRAD_DEMO_FOLDER:-}" ]; then
  demo=$PENDRAD_DEMO_FOLDER
else
  demo=$(mktemp -d "${TMPDIR:-/tmp}/pendrad-demo.XXXXXX")
fi
watched=$demo/watched

server_pid= pendrad_pid= program_pid= mounted=
cleanup() {
  for pid in $program_pid $pendrad_pid $server_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $program_pid $pendrad_pid $server_pid; do
    # Bounded: a process that ignores SIGTERM gets SIGKILL after 5 s.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -n "$mounted" ] && umount -l "$watched" 2>/dev/null
  rm -rf "$demo"
}
trap cleanup EXIT
trap 'echo; echo "Interrupted: everything the demo started is stopped and removed."; exit 130' INT TERM

step() { step_begin "$*"; printf '\n== %s\n' "$*"; }
ms_now() { date +%s%3N; }

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, within the bound.
wait_until() {
  local bound=$(( $1 * 10 ))
  shift
  for _ in $(seq "$bound"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A folder named by the caller starts empty; mktemp's is new.
[ -n "${PENDRAD_DEMO_FOLDER:-}" ] && rm -rf "$demo"
mkdir -p "$watched" "$demo/server"
mount -t tmpfs -o size=64m,mode=0755 tmpfs "$watched"
mounted=1
head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$demo/admin.token"
chmod 0600 "$demo/admin.token"
token=$(cat "$demo/admin.token")

# The operator's YARA rule: what carries this mark is malicious.
mkdir -p "$demo/rules"
printf '%s\n' 'rule DemoDropper {' '  meta:' '    verdict = "malicious"' '  strings:' \
  '    $mark = "pendrad demo dropper"' '  condition:' '    $mark' '}' >"$demo/rules/demo.yar"

step "pendra-server, the back end, on SQLite"
"$server_bin" --data "$demo/server" --host 127.0.0.1 --port 0 --port-file "$demo/server.port" \
  --admin-token-file "$demo/admin.token" --yara-rules "$demo/rules" --quiet 2>"$demo/server.log" &
server_pid=$!
wait_until 10 test -s "$demo/server.port" || { cat "$demo/server.log" >&2; exit 1; }
server=127.0.0.1:$(cat "$demo/server.port")
echo "listening on $server; its store is SQLite in $demo/server;"
echo "verdicts come from its YARA rule DemoDropper, or from an analyst through its admin API;"
echo "endpoints show the fleet token it made in $demo/server/fleet-token."

admin() {  # admin METHOD PATH [JSON]
  curl -sS --max-time 5 -X "$1" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    ${3:+--data "$3"} "http://$server$2"
}
known() { admin GET /admin/v1/files | jq -e --arg h "$1" 'any(.[]; .hash == $h and .submissions > 0)' >/dev/null; }
verdict() {  # verdict HASH clean|malicious REASON
  admin POST /admin/v1/verdict "{\"hash\": \"$1\", \"verdict\": \"$2\", \"reason\": \"$3\"}" >/dev/null
  echo "an analyst sets it $2 (\"$3\") through pendra-server's admin API"
}

step "pendrad in front of the tmpfs $watched"
cat >"$demo/pendrad.conf" <<EOF
data_folder = "$demo/store"
server = "$server"
program_folder = "$sender_folder"
fleet_token_file = "$demo/server/fleet-token"
state_folder = "$demo/pendrad-state"
status_socket = "$demo/status/status.sock"
watch_mounts = ["$watched"]
mode = "monitor"
hold_seconds = 6
EOF
"$pendrad" --config "$demo/pendrad.conf" 2>"$demo/pendrad.log" &
pendrad_pid=$!
wait_until 15 grep -q "ready" "$demo/pendrad.log" || { cat "$demo/pendrad.log" >&2; exit 1; }
echo "ready: it holds the execution of a program it does not know until the verdict,"
echo "at most 6 s (hold_seconds), in monitor mode. Configuration: $demo/pendrad.conf"

# A program nobody has seen: a system tool with bytes of its own appended.
make_program() {
  { cat "$2"; printf 'pendrad demo %s\n' "$1"; } >"$watched/$1"
  chmod 0755 "$watched/$1"
  sha256sum "$watched/$1" | cut -d' ' -f1
}
short() { sed -e "s|$watched/|watched/|g" -e 's/\([0-9a-f]\{16\}\)[0-9a-f]\{48\}/\1…/g'; }
# run_held NAME ARGS...: starts it in the background, as a shell would run
# it; its execution waits in the kernel until pendrad answers.
run_held() {
  local name=$1
  shift
  echo "\$ watched/$name $*" | short
  started=$(ms_now)
  "$watched/$name" "$@" >"$demo/$name.out" 2>&1 &
  program_pid=$!
}
finish() {  # the exit code of the program started last
  local status=0
  wait "$program_pid" || status=$?
  program_pid=
  return $status
}
since() { echo "$(( $(ms_now) - $1 )) ms"; }
submitted() {  # submitted NAME HASH: waits until pendra-server has the file
  wait_until 20 known "$2" || { echo "pendra-server never got $1 ($2)" >&2; exit 1; }
  echo "pendrad captured it and submitted it: pendra-server has $(echo "$2" | short), no verdict yet"
}
pendrad_said() {  # what pendrad logged about NAME; its JSON decision lines in words
  echo "pendrad's log:"
  grep -F -e "$watched/$1 " -e "$watched/$1:" -e "$2" "$demo/pendrad.log" |
    while IFS= read -r line; do
      case $line in
        '{'*) jq -r '"pendrad: \(.decision) \(.path) (\(.hash)): \(.reason)"' <<<"$line" ;;
        *) echo "$line" ;;
      esac
    done | sed 's/^/  /' | short
}

step "1. An unknown program is held, submitted, and released when it is found clean"
hello=$(make_program hello /bin/echo)
run_held hello "hello from a program pendra held"
submitted hello "$hello"
sleep 1
kill -0 "$program_pid" 2>/dev/null && echo "still held after $(since "$started")"
verdict "$hello" clean "a known greeting tool"
set_at=$(ms_now)
finish
echo "released $(since "$set_at") after the verdict: $(cat "$demo/hello.out")"
pendrad_said hello "$hello"
started=$(ms_now)
"$watched/hello" "again, at once" >"$demo/hello.out"
echo "run again: $(cat "$demo/hello.out") ($(since "$started"), no hold: its verdict is known)"

step "2. Another is denied with \"Operation not permitted\": pendra-server's YARA rule finds it malicious"
dropper=$(make_program dropper /bin/ls)
echo "\$ watched/dropper"
set_at=$(ms_now)
( env "$watched/dropper" >"$demo/dropper.out" 2>&1 ) &
program_pid=$!
status=0
finish || status=$?
source_of() { admin GET /admin/v1/files | jq -r --arg h "$1" '.[] | select(.hash == $h) | .verdict_source'; }
echo "pendrad captured and submitted it; the analysis of its sample decided, no analyst: $(source_of "$dropper")"
echo "denied $(since "$set_at") after it started (exit $status): $(short <"$demo/dropper.out")"
pendrad_said dropper "$dropper"
status=0
env "$watched/dropper" >"$demo/dropper.out" 2>&1 || status=$?
echo "run again: $(short <"$demo/dropper.out") (exit $status, at once)"

step "3. A third gets no verdict in time: monitor mode lets it run"
late=$(make_program late /bin/date)
run_held late +"%H:%M:%S ran"
submitted late "$late"
echo "the analyst does not answer"
finish
released_after=$(since "$started")
# pendrad answers first and logs after.
wait_until 5 grep -qF "would deny in lockdown" "$demo/pendrad.log" || true
echo "released by monitor mode $released_after after it started (hold_seconds 6): $(cat "$demo/late.out")"
pendrad_said late "$late"
echo "With mode = \"lockdown\" pendrad would have denied it."

step "What pendrad counted"
# Live figures from its status socket, where this build of pendrad has it.
if "$pendrad" --help 2>&1 | grep -q 'pendrad status' &&
   "$pendrad" status --config "$demo/pendrad.conf" >"$demo/status.txt" 2>&1; then
  short <"$demo/status.txt"
else
  echo "pendrad status: not in this build of pendrad yet"
fi

step "What pendra-server keeps"
admin GET /admin/v1/files >"$demo/files.json"
for name in hello dropper late; do
  jq -r --arg h "${!name}" --arg name "$name" '.[] | select(.hash == $h) |
    ($name + "       ")[0:7] + " " + .hash[0:16] + "…  verdict " + (.verdict // "none")
    + ", sample " + (if .sample then "kept" else "none" end)' "$demo/files.json"
done

step "Done"
echo "pendrad, pendra-server, the tmpfs and $demo are removed as the demo ends."
