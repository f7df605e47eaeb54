#!/usr/bin/env bash
# Prints how many compile jobs to run at once: one per core this process may
# use, and no more than the available memory holds at PENDRA_JOB_MEMORY_MB
# each (default 1024; the largest translation unit, under AddressSanitizer,
# peaks near 700 MB), so that a shared machine never meets the kernel's
# out-of-memory killer. PENDRA_JOBS, when set, is used as it is.
set -euo pipefail
if [ -n "${PENDRA_JOBS:-}" ]; then echo "$PENDRA_JOBS"; exit 0; fi
cores=$(nproc 2>/dev/null || echo 2)
available_kb=$(awk '/^MemAvailable:/ {print $2; exit}' /proc/meminfo 2>/dev/null || true)
jobs=$cores
if [ -n "$available_kb" ]; then
  by_memory=$(( available_kb / 1024 / ${PENDRA_JOB_MEMORY_MB:-1024} ))
  [ "$by_memory" -lt "$jobs" ] && jobs=$by_memory
fi
[ "$jobs" -lt 1 ] && jobs=1
echo "$jobs"
