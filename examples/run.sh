#!/usr/bin/env bash
# Builds the example hosts against an installed pendra and runs them against
# the reference incident server installed with it.
#   examples/run.sh PREFIX [WORK_FOLDER]
# PREFIX is where `cmake --install` put pendra; nothing of the source or
# build tree is used. Each host captures a file, submits it and waits for the
# verdict the server gives (2, malicious). Writes only under WORK_FOLDER
# (default: a temporary folder, removed at the end) and leaves nothing
# running.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
failure_report_name=examples
. "$here/../tools/failure-report.sh"
prefix=$(cd "${1:?usage: examples/run.sh PREFIX [WORK_FOLDER]}" && pwd)
keep_work=
if [ -n "${2:-}" ]; then
  mkdir -p "$2"
  work=$(cd "$2" && pwd)
  keep_work=1
else
  work=$(mktemp -d)
fi
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "$keep_work" ] || rm -rf "$work"
}
trap cleanup EXIT

examples=()
for example in host-cpp host-c; do
  [ -f "$here/$example/CMakeLists.txt" ] && examples+=("$example")
done

for example in "${examples[@]}"; do
  echo "examples: building $example against $prefix"
  cmake -S "$here/$example" -B "$work/build-$example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/build-$example.log" 2>&1 \
    && cmake --build "$work/build-$example" >>"$work/build-$example.log" 2>&1 || {
      cat "$work/build-$example.log" >&2
      echo "examples: building $example failed" >&2
      exit 1
    }
done

"$prefix/bin/incident-server" --port 0 --port-file "$work/server.port" --analysis-seconds 1 --verdict 2 \
  --quiet 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.port" ] && break; sleep 0.05; done
[ -s "$work/server.port" ] || { cat "$work/server.log" >&2; exit 1; }
server=127.0.0.1:$(cat "$work/server.port")

for example in "${examples[@]}"; do
  # A data folder of its own: the settings name the server, the registry
  # the folder of the submitter (zelSender), as pendractl init writes them.
  data=$work/data-$example
  "$prefix/bin/pendractl" --data "$data" init --server "$server" --program-folder "$prefix/bin" >/dev/null
  sample=$work/sample-$example
  printf 'a file for %s at %s\n' "$example" "$(date +%s%N)" >"$sample"
  hash=$(sha256sum "$sample" | cut -d' ' -f1)

  echo "examples: running $example"
  PENDRA_COMMON_APPDATA=$data PENDRA_SETTINGS_FILE=$data/settings.json PENDRA_REGISTRY_FILE=$data/registry.json \
    PENDRA_LOG_FILE=$data/logs/pendra.log "$work/build-$example/$example" "$hash" "$sample" >"$work/$example.out" || {
      cat "$work/$example.out" >&2
      echo "examples: $example failed; its log: $data/logs/pendra.log" >&2
      exit 1
    }
  cat "$work/$example.out"
  grep -q '^verdict 2$' "$work/$example.out" || { echo "examples: $example got no verdict 2" >&2; exit 1; }
done
echo "examples: ${examples[*]} passed against $prefix"
