#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build (the fuzz preset) for a bounded time, all
# at once. Each starts from its corpus (fuzz/corpus/<target>/) and keeps what
# it finds in the build folder; an input that crashes or breaks a property is
# left in BUILD/fuzz/findings/<target>/ and fails the run. Once the fault is
# mended, copy that input into fuzz/corpus/<target>/: the corpus test replays
# it in every build from then on.
#   fuzz/run.sh BUILD_DIR [SECONDS]   seconds per fuzzer, default 25
#                                     (or PENDRA_FUZZ_SECONDS)
set -euo pipefail
failure_report_name=fuzz
. "$(dirname "$0")/../tools/failure-report.sh"
build=$(cd "$1" && pwd)
seconds=${2:-${PENDRA_FUZZ_SECONDS:-25}}
here=$(cd "$(dirname "$0")" && pwd)
targets=(entry_file entry_json service_answer entry_file_name)
# pendra-server's, where the build has it (not on Windows).
[ -x "$build/fuzz/server_request_fuzzer" ] && targets+=(server_request)

# The fuzzers share the sanitizer runtime with the libraries they load.
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

pids=()
for target in "${targets[@]}"; do
  work="$build/fuzz/work/$target"
  findings="$build/fuzz/findings/$target"
  mkdir -p "$work" "$findings"
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "$here/corpus/$target" >"$build/fuzz/$target.log" 2>&1 &
  pids+=($!)
done

status=0
printf '%-18s %14s  %s\n' fuzzer executions result
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  result=passed
  wait "${pids[$i]}" || { result="FAILED (see $build/fuzz/$target.log)"; status=1; }
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz/$target.log" | tail -1)
  printf '%-18s %14s  %s\n' "$target" "${executions:-?}" "$result"
done
exit $status
