#!/usr/bin/env bash
# The demo: a host capturing files against the local reference back end.
#   tools/pendractl/demo.sh BUILD_DIR [DEMO_FOLDER]
# Starts the reference incident server on a free port of 127.0.0.1, captures
# a few sample executables with pendractl, submits them, follows their
# entries from waiting through submitted and on server to resolved, shows
# their removal after the retention time, and stops the server. Writes only
# under DEMO_FOLDER (default BUILD_DIR/demo) and leaves nothing running.
set -euo pipefail
. "$(dirname "$0")/../failure-report.sh"
build=$(cd "${1:?usage: demo.sh BUILD_DIR [DEMO_FOLDER]}" && pwd)
demo=${2:-$build/demo}
pendractl=$build/tools/pendractl/pendractl
server_bin=$build/tools/incident-server/incident-server
sender_folder=$build/components/zelsender

rm -rf "$demo"
mkdir -p "$demo/samples"
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; true; }
trap cleanup EXIT

step() { step_begin "$*"; printf '\n== %s\n' "$*"; }
ctl() { "$pendractl" --data "$demo/data" "$@"; }

step "Starting the reference incident server (analysis takes 4 seconds)"
echo "It plays the back end: it answers status checks, takes submissions and gives"
echo "every analysed file the verdict 1 (clean) four seconds after it arrived."
"$server_bin" --port 0 --port-file "$demo/server.port" --analysis-seconds 4 --verdict 1 --quiet \
  2>"$demo/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$demo/server.port" ] && break; sleep 0.05; done
port=$(cat "$demo/server.port")
echo "listening on 127.0.0.1:$port"
ctl init --server "127.0.0.1:$port" --program-folder "$sender_folder"
echo "The store is $demo/data: one small entry file per file hash."

for tool in ls cat date; do cp "$(command -v $tool)" "$demo/samples/$tool"; done
samples=("$demo"/samples/*)

step "Capturing ${#samples[@]} sample executables"
echo "A capture is what the product's scanner does with an unknown file: the module"
echo "keeps an entry for its hash and asks the back end at once. The server does"
echo "not know these files, so each entry is \"waiting\": held, no verdict yet."
ctl capture --signer "Demo Signer" "${samples[@]}" >/dev/null
ctl list

step "Submitting them for analysis"
echo "The module stores each submission in the store's submit folder and starts"
echo "zelSender, the submitter program, which delivers it: the entry is \"submitted\"."
echo "Once the server has it, the entry is \"on server\" until the verdict comes."
ctl submit "${samples[@]}"
ctl show "${samples[0]}" | sed -n '1,2p'
ctl list

step "Watching push notifications until every entry is resolved"
echo "When the back end pushes, the module checks its entries and signals each"
echo "verdict to the host (file_resolved HASH VERDICT). An entry with a verdict is"
echo "\"resolved\"; VERDICT is its number and name: 0 undetermined (also what an"
echo "analysis that times out gets, shown as \"timed out\"), 1 clean, 2 malicious,"
echo "3 suspicious."
for _ in $(seq 30); do
  ctl watch --interval 1 --count 1
  states=$(ctl --json list | grep -c '"classification"' || true)
  [ "$states" -ge "${#samples[@]}" ] && break
  sleep 1
done
ctl list

step "Five minutes after the last status check the next check removes a resolved entry"
echo "The host has acted on the verdict by then, so the module forgets the file and"
echo "signals its removal. The demo runs this one check with the clock six minutes"
echo "ahead (libfaketime), not with a change of the module's rules."
# The library itself rather than the faketime wrapper, whose semaphore an
# ordinary user cannot always make.
libfaketime=$(dpkg -L libfaketime | grep '/libfaketime\.so\.1$')
libfaketime=${libfaketime%%$'\n'*}
LD_PRELOAD=$libfaketime FAKETIME="+6m" "$pendractl" --data "$demo/data" watch --interval 1 --count 1
ctl list

step "Done; log: $demo/data/logs/pendra.log"
