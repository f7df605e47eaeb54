#!/usr/bin/env bash
# pendrad's rows of the benchmark table: each goal judged as it is stated
# (an absolute bound, a bound over a baseline plus an allowance, a count
# that must stay 0), a row whose figure is missing shown as not measured;
# and the daemon benchmark without root says it skipped and writes no
# figures.
#   bench/pendrad_rows_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: pendrad_rows_test.sh BUILD_DIR}" && pwd)
report=$build/bench/pendra_bench_report
daemon_bench=$build/bench/pendrad_bench_daemon
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# benchmark NAME REAL_NS [COUNTERS]: one run in Google Benchmark's JSON shape.
benchmark() {
  local name=$1 real=$2 counters=${3:-}
  printf '{"name": "%s", "run_name": "%s", "run_type": "iteration", "iterations": 1, "real_time": %s, "time_unit": "ns"%s}' \
    "$name" "$name" "$real" "${counters:+, $counters}"
}

# check WHAT RUNS ROW: the table of those runs alone has a row holding ROW
# (fixed text).
check() {
  local what=$1 json=$2 row=$3
  printf '{"benchmarks": [%s]}\n' "$json" >"$work/case.json"
  "$report" "$work/case.json" >"$work/table.txt"
  if ! grep -qF -- "$row" "$work/table.txt"; then
    echo "FAILED: $what: no row \"$row\" in:"
    grep pendrad "$work/table.txt" || true
    failed=1
  fi
}

check "a cached decision within its absolute bound" \
  "$(benchmark BM_Pendrad_CachedDecision/real_time/threads:1 341), $(benchmark BM_Pendrad_Base_Fstat/real_time/threads:1 330)" \
  "| pendrad: decision for a cached file (100000 cached), 1 thread(s) | 341 ns | fstat of the file alone | 330 ns | 1.03 | <= 5.0 us | yes |"
check "a cached decision over its absolute bound, whatever its baseline" \
  "$(benchmark BM_Pendrad_CachedDecision/real_time/threads:1 6000), $(benchmark BM_Pendrad_Base_Fstat/real_time/threads:1 5900)" \
  "| 6.0 us | fstat of the file alone | 5.9 us | 1.02 | <= 5.0 us | NO |"
check "an absolute goal without its figure" \
  "$(benchmark BM_Pendrad_Base_Fstat/real_time/threads:1 330)" \
  "| pendrad: decision for a cached file (100000 cached), 1 thread(s) | n/a | fstat of the file alone | 330 ns | - | (not measured) | - |"
check "a first execution within its hash + queries + 20 ms" \
  "$(benchmark BM_Pendrad_FirstExecution 22000000 '"base_ns": 2500000')" \
  "| 22.00 ms | its hash + 2 bare requests (+ 20 ms) | 2.50 ms | 8.80 | <= 1.00 x + 20.00 ms | yes |"
check "a first execution over its hash + queries + 20 ms" \
  "$(benchmark BM_Pendrad_FirstExecution 23000000 '"base_ns": 2500000')" \
  "| 23.00 ms | its hash + 2 bare requests (+ 20 ms) | 2.50 ms | 9.20 | <= 1.00 x + 20.00 ms | NO |"
check "a p99 release over half a second" \
  "$(benchmark BM_Pendrad_Release 709000000 '"p99_ns": 709000000, "p50_ns": 361000000, "check_round_ns": 363000000')" \
  "| pendrad: release after a verdict at the back end, p99 of 100 | 709.00 ms | one round of checks of the 100 held | 363.00 ms | 1.95 | <= 500.00 ms | NO |"
check "no failure-path answer" \
  "$(benchmark BM_Pendrad_Burst 1 '"failure_answers": 0, "items_per_second": 15000, "base_items_per_second": 17000')" \
  "| pendrad: failure-path answers during the run | 0.00 | - | - | - | <= 0.00 | yes |"
check "one failure-path answer" \
  "$(benchmark BM_Pendrad_Burst 1 '"failure_answers": 1, "items_per_second": 15000, "base_items_per_second": 17000')" \
  "| pendrad: failure-path answers during the run | 1.00 | - | - | - | <= 0.00 | NO |"
check "the burst's rate against nobody watching" \
  "$(benchmark BM_Pendrad_Burst 1 '"failure_answers": 0, "items_per_second": 15000, "base_items_per_second": 17000')" \
  "| pendrad: 10000 execs of 100 cached programs, 8 processes | 15000/s | the same, nobody watching | 17000/s | 0.88 | - | - |"
check "the resident memory within 64 MB" \
  "$(benchmark BM_Pendrad_Memory 1 '"resident_bytes": 50700000, "idle_resident_bytes": 11700000, "peak_bytes": 56500000')" \
  "| pendrad: resident memory, 100000 cached files (VmRSS) | 50.7 MB | its VmRSS when it was ready | 11.7 MB | 4.33 | <= 64.0 MB | yes |"
check "a peak over 64 MB" \
  "$(benchmark BM_Pendrad_Memory 1 '"resident_bytes": 50700000, "idle_resident_bytes": 11700000, "peak_bytes": 70000000')" \
  "| pendrad: peak resident memory of the whole run (VmHWM) | 70.0 MB | - | - | - | <= 64.0 MB | NO |"
check "an execution's ratio over nobody watching" \
  "$(benchmark BM_Pendrad_Exec/pendrad 478600), $(benchmark BM_Pendrad_Exec/none 386800)" \
  "| pendrad: exec of a cached program | 478.6 us | the same, nobody watching | 386.8 us | 1.24 | <= 1.10 | NO |"
# The memory rows of the suite keep their own goal's text.
check "an allowance in bytes" \
  "$(benchmark BM_ExportCold/100000 1 '"peak_above_idle_bytes": 30000000, "text_bytes": 10000000')" \
  "| memory: export 100000, peak | 30.0 MB | the text returned (x 1.3 + 20 MB) | 10.0 MB | 3.00 | <= 1.30 + 20 MB | yes |"

# Without root the daemon benchmark measures nothing and says why.
if [ -x "$daemon_bench" ]; then
  unprivileged=()
  [ "$(id -u)" -eq 0 ] && unprivileged=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 0777 "$work"
  # A build under a folder closed to others (root's home) cannot be run by
  # nobody: nothing to judge then.
  if [ ${#unprivileged[@]} -gt 0 ] && { ! "${unprivileged[@]}" test -x "$daemon_bench" ||
       "${unprivileged[@]}" ldd "$daemon_bench" 2>&1 | grep -q 'not found'; }; then
    echo "skipped: nobody cannot run $daemon_bench or load its libraries (a folder above them is closed to others)"
    daemon_bench=
  fi
fi
if [ -n "$daemon_bench" ] && [ -x "$daemon_bench" ]; then
  status=0
  "${unprivileged[@]}" "$daemon_bench" --out "$work/daemon.json" >"$work/daemon.txt" 2>&1 || status=$?
  if [ $status -ne 0 ] || ! grep -qx "skipped: pendrad's benchmarks watch tmpfs mounts with fanotify and need root" \
      "$work/daemon.txt" || ! grep -q '"benchmarks": \[\]' "$work/daemon.json"; then
    echo "FAILED: the daemon benchmark without root (exit $status):"
    cat "$work/daemon.txt"
    failed=1
  fi
fi

[ $failed -eq 0 ] && echo "pendrad's rows: every goal judged as stated"
exit $failed
