#!/usr/bin/env bash
# Runs the benchmark suite of a build and prints its one table.
#
#   bench/run.sh BUILD_DIR
#
# PENDRA_BENCH_KEEP=1 keeps the work folder (data, JSON and console output)
# and names it at the end. PENDRA_BENCH_MILLION=1 also measures the memory
# of an export of 1,000,000 entries (a store of about 4 GB on the disk,
# filled once, and some minutes more).
#
# The data folder lies under $PENDRA_BENCH_TMP (default $TMPDIR, else /tmp);
# its file system decides what a durable save costs, so the table names it.
# Most benchmarks run in one process against the reference server started in
# that process. The push sweeps, the 100,000-entry cases and the memory
# figures run one per process, the sweeps against the reference
# server program in a process of its own, so that their memory figures are
# the module's alone. pendra_bench_processes runs its workers as processes.
# pendractl ui's rows come from pendra_bench_ui, which runs the program and
# plays its pages over HTTP.
# pendrad's rows come from pendrad_bench_decision (in-process) and
# pendrad_bench_daemon (the daemon against real fanotify, as root, in a
# mount namespace of its own; about 30 s; without root it says it skipped).
set -euo pipefail
failure_report_name=bench
. "$(dirname "$0")/../tools/failure-report.sh"

build=${1:?usage: bench/run.sh BUILD_DIR}
bench=$build/bench/pendra_bench
processes=$build/bench/pendra_bench_processes
report=$build/bench/pendra_bench_report
server=$build/tools/incident-server/incident-server
analysis=$build/bench/pendra_bench_analysis
for program in "$bench" "$processes" "$report" "$server" "$analysis"; do
  [ -x "$program" ] || { echo "bench/run.sh: $program is missing; build $build first" >&2; exit 1; }
done

base=${PENDRA_BENCH_TMP:-${TMPDIR:-/tmp}}
work=$(mktemp -d "$base/pendra-bench.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ "${PENDRA_BENCH_KEEP:-}" = 1 ]; then echo "bench: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

export PENDRA_BENCH_DIR=$work/data
mkdir -p "$PENDRA_BENCH_DIR"
unset PENDRA_BENCH_SERVER PENDRA_LOG_LEVEL PENDRA_LOG_STDERR
results=()

# run NAME FILTER [ARGS...]: one process of the suite, its JSON kept.
run() {
  local name=$1 filter=$2
  shift 2
  echo "bench: $name" >&2
  "$bench" --benchmark_filter="$filter" --benchmark_out="$work/$name.json" --benchmark_out_format=json \
    "$@" >"$work/$name.txt" 2>&1 || { cat "$work/$name.txt" >&2; exit 1; }
  results+=("$work/$name.json")
}

# The stores are filled first and flushed, so that no measurement meets
# the write-back of 111,000 fresh files.
run setup '^BM_Setup_FillStores'
if [ "${PENDRA_BENCH_MILLION:-}" = 1 ]; then run setup_million '^BM_Setup_FillMillion'; fi
sync

# This machine's other work shows in every figure, the time of a flush to
# the disk above all; five short repetitions in random order, counted by
# their medians, keep a burst of it from deciding a ratio. The memory
# figures come from single runs.
repeated=(--benchmark_repetitions=5 --benchmark_min_time=0.3 --benchmark_enable_random_interleaving=true
          --benchmark_report_aggregates_only=true)
run main '-BM_PushSweep|BM_Setup_|BM_Memory_|BM_ExportCold|BM_Base_ExportCold|BM_ExportScale|/100000' "${repeated[@]}"
run export_100000 '^BM_Export/100000($|/)'
run export_scale '^BM_ExportScale'
# Memory peaks, each alone in its process.
run export_cold_100000 '^BM_ExportCold/100000($|/)'
run base_export_cold_100000 '^BM_Base_ExportCold/100000($|/)'
if [ "${PENDRA_BENCH_MILLION:-}" = 1 ]; then
  run export_cold_1000000 '^BM_ExportCold/1000000($|/)'
  run base_export_cold_1000000 '^BM_Base_ExportCold/1000000($|/)'
fi
run listing_100000 '^BM_Memory_Listing/100000($|/)'
run names_listing_100000 '^BM_Memory_NamesListing/100000($|/)'
run find_unknown '^BM_Memory_FindUnknown/'

# Several processes on one store: the driver starts its workers as
# processes of its own and alternates the configurations round by round.
echo "bench: processes" >&2
"$processes" --rounds 5 --out "$work/processes.json" >"$work/processes.txt" 2>&1 ||
  { cat "$work/processes.txt" >&2; exit 1; }
results+=("$work/processes.json")

# pendra-server's analyzers against the yara and clamscan programs on the
# same 1 MiB files, paired in one process.
echo "bench: analysis" >&2
"$analysis" --benchmark_out="$work/analysis.json" --benchmark_out_format=json --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true >"$work/analysis.txt" 2>&1 || { cat "$work/analysis.txt" >&2; exit 1; }
results+=("$work/analysis.json")

"$server" --port 0 --port-file "$work/server.port" --quiet >"$work/server.txt" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.port" ] && break; sleep 0.1; done
[ -s "$work/server.port" ] || { echo "bench/run.sh: the reference server did not start" >&2; exit 1; }
export PENDRA_BENCH_SERVER=127.0.0.1:$(cat "$work/server.port")
sweeps=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true)
run sweep_1000 '^BM_PushSweep/1000($|/)' "${sweeps[@]}"
run sweep_10000 '^BM_PushSweep/10000($|/)' "${sweeps[@]}"
run sweep_100000 '^BM_PushSweep/100000($|/)'

# pendractl ui in a process of its own on stores of its own, against the
# same reference server, the page in headless Chromium; each benchmark
# alone in its process (about 3 min).
if [ -x "$build/bench/pendra_bench_ui" ]; then
  for name in ChangeBytes Memory Browser Sweep; do
    echo "bench: pendractl ui $name" >&2
    "$build/bench/pendra_bench_ui" --benchmark_filter="^BM_Ui_$name/" --benchmark_out="$work/ui_$name.json" \
      --benchmark_out_format=json >"$work/ui_$name.txt" 2>&1 || { cat "$work/ui_$name.txt" >&2; exit 1; }
    results+=("$work/ui_$name.json")
  done
fi

# pendrad: its own decision in-process, then the daemon against real
# fanotify (as root: tmpfs mounts of its own mount namespace; without root
# it says why it skipped). Bounded, so that a stuck daemon cannot hold the
# run: the driver kills what it started by pid, and timeout kills the driver.
pendrad_notes=()
if [ -x "$build/bench/pendrad_bench_daemon" ]; then
  echo "bench: pendrad decision" >&2
  "$build/bench/pendrad_bench_decision" "${repeated[@]}" --benchmark_out="$work/pendrad_decision.json" \
    --benchmark_out_format=json >"$work/pendrad_decision.txt" 2>&1 || { cat "$work/pendrad_decision.txt" >&2; exit 1; }
  results+=("$work/pendrad_decision.json")
  echo "bench: pendrad daemon" >&2
  status=0
  TMPDIR=$work timeout -k 5 180 "$build/bench/pendrad_bench_daemon" --out "$work/pendrad_daemon.json" \
    >"$work/pendrad_daemon.txt" 2>"$work/pendrad_daemon.err" || status=$?
  if [ $status -ne 0 ]; then
    cat "$work/pendrad_daemon.err" >&2
    pendrad_notes+=("pendrad: the daemon benchmark failed (exit $status); its rows are not measured")
  else
    results+=("$work/pendrad_daemon.json")
    while IFS= read -r line; do pendrad_notes+=("pendrad: $line"); done <"$work/pendrad_daemon.txt"
  fi
fi

fs=$(stat -f -c %T "$PENDRA_BENCH_DIR")
# stat names ext4 by the magic it shares with ext2 and ext3.
if command -v findmnt >/dev/null; then fs="$fs, mounted as $(findmnt -no FSTYPE -T "$PENDRA_BENCH_DIR")"; fi
"$report" --cores "$(nproc)" --fs "$fs" --folder "$base" "${results[@]}"
for note in "${pendrad_notes[@]}"; do echo "$note"; done

# pendra-server's rows (a table of their own, about 20 s): its nodes and
# their baselines in one process, PostgreSQL and HAProxy of the run's own.
if [ -x "$build/bench/pendra_server_bench" ]; then
  echo "bench: pendra-server" >&2
  TMPDIR=$base "$build/bench/pendra_server_bench" 2
fi
