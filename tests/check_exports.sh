#!/usr/bin/env bash
# The shared library exports exactly the two accessors and nothing else of
# ours; on Windows it is the 32-bit x86 DLL that the product loads.
set -euo pipefail
lib=$1
kind=$(file -b "$lib")
case "$kind" in
  PE32*)
    case "$kind" in
      "PE32 executable (DLL)"*"Intel 80386"*) ;;
      *) echo "$lib is no 32-bit x86 DLL: $kind"; exit 1 ;;
    esac
    # The export table of the DLL: the name column of the ordinal table.
    exported=$(i686-w64-mingw32-objdump -p "$lib" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
      | awk 'NR > 1 && NF {print $NF}' | sort) ;;
  *)
    # Every export carries the version node PENDRA_1 ("name@@PENDRA_1"); the
    # node itself shows as a symbol of its own.
    defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start|PENDRA_1)$' || true)
    unversioned=$(grep -v '@@PENDRA_1$' <<<"$defined" || true)
    if [ -n "$unversioned" ]; then
      echo "exports of $lib without the version node PENDRA_1:"; echo "$unversioned"; exit 1
    fi
    exported=$(sed 's/@@PENDRA_1$//' <<<"$defined" | sort) ;;
esac
expected=$(printf '%s\n' AcquirePendraModuleRaw _ZN3zel6pendra6detail19AcquirePendraModuleEv | sort)
if [ "$exported" != "$expected" ]; then
  echo "unexpected exports of $lib:"; echo "$exported"; exit 1
fi
echo "exports: $(echo $exported)"
