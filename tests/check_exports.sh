#!/usr/bin/env bash
# The shared library exports exactly the two accessors and nothing else of ours.
set -euo pipefail
lib=$1
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sort)
expected=$(printf '%s\n' AcquirePendraModuleRaw _ZN3zel6pendra6detail19AcquirePendraModuleEv | sort)
if [ "$exported" != "$expected" ]; then
  echo "unexpected exports of $lib:"; echo "$exported"; exit 1
fi
echo "exports: $(echo $exported)"
