#!/usr/bin/env bash
# Builds the example hosts against an installed pendra and runs them against
# the reference incident server installed with it.
#   examples/run.sh PREFIX [WORK_FOLDER]
# PREFIX is where `./run install PREFIX` (or `cmake --install`) put pendra;
# nothing of the source or build tree is used. The hosts: host-cpp and host-c
# built with CMake (find_package), and host-c built by the C compiler alone
# with `pkg-config pendra-c`. Each runs without LD_LIBRARY_PATH, captures a
# file, submits it and waits for the verdict the server gives (2, malicious).
# Writes only under WORK_FOLDER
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

# examples: a host's name; programs: its program, in the same order.
examples=()
programs=()
for example in host-cpp host-c; do
  [ -f "$here/$example/CMakeLists.txt" ] || continue
  examples+=("$example")
  programs+=("$work/build-$example/$example")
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

# The C host as a Makefile would build it: the compiler and pkg-config, no
# CMake. Its Libs carry the prefix's library folder as the run path.
if [ -f "$here/host-c/main.c" ]; then
  pc_file=$(find "$prefix" -path '*/pkgconfig/pendra-c.pc')
  [ -n "$pc_file" ] || { echo "examples: no pendra-c.pc under $prefix" >&2; exit 1; }
  pc_dir=$(dirname "${pc_file%%$'\n'*}")
  echo "examples: building host-c with pkg-config pendra-c ($pc_dir)"
  # shellcheck disable=SC2046  # the flags are words
  cc -std=c99 -o "$work/host-c-pkg-config" "$here/host-c/main.c" \
    $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs pendra-c)
  examples+=(host-c-pkg-config)
  programs+=("$work/host-c-pkg-config")
fi

"$prefix/bin/incident-server" --port 0 --port-file "$work/server.port" --analysis-seconds 1 --verdict 2 \
  --quiet 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.port" ] && break; sleep 0.05; done
[ -s "$work/server.port" ] || { cat "$work/server.log" >&2; exit 1; }
server=127.0.0.1:$(cat "$work/server.port")

for i in "${!examples[@]}"; do
  example=${examples[$i]}
  # A data folder of its own: the settings name the server, the registry
  # the folder of the submitter (zelSender), as pendractl init writes them.
  data=$work/data-$example
  "$prefix/bin/pendractl" --data "$data" init --server "$server" --program-folder "$prefix/libexec/pendra" >/dev/null
  sample=$work/sample-$example
  printf 'a file for %s at %s\n' "$example" "$(date +%s%N)" >"$sample"
  hash=$(sha256sum "$sample" | cut -d' ' -f1)

  echo "examples: running $example"
  # The host's environment: the data folder, and the two files init wrote
  # there. No LD_LIBRARY_PATH: an installed host finds its libraries itself.
  env -u LD_LIBRARY_PATH PENDRA_COMMON_APPDATA="$data" PENDRA_SETTINGS_FILE="$data/settings.json" \
    PENDRA_REGISTRY_FILE="$data/registry.json" PENDRA_LOG_FILE="$data/logs/pendra.log" \
    "${programs[$i]}" "$hash" "$sample" >"$work/$example.out" || {
      cat "$work/$example.out" >&2
      echo "examples: $example failed; its log: $data/logs/pendra.log" >&2
      exit 1
    }
  cat "$work/$example.out"
  grep -q '^verdict 2$' "$work/$example.out" || { echo "examples: $example got no verdict 2" >&2; exit 1; }
done
echo "examples: ${examples[*]} passed against $prefix"
