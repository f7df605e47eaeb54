#!/usr/bin/env bash
# The C interface library exports exactly the functions its header declares,
# all named pendra_*, and nothing of the C++ code behind them.
#   check_c_exports.sh LIBRARY HEADER
set -euo pipefail
lib=$1
header=$2
case "$(file -b "$lib")" in
  PE32*)
    exported=$(i686-w64-mingw32-objdump -p "$lib" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
      | awk 'NR > 1 && NF {print $NF}' | sort) ;;
  *)
    # Every export carries the version node PENDRA_C_1 ("name@@PENDRA_C_1"); the
    # node itself shows as a symbol of its own.
    defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start|PENDRA_C_1)$' || true)
    unversioned=$(grep -v '@@PENDRA_C_1$' <<<"$defined" || true)
    if [ -n "$unversioned" ]; then
      echo "exports of $lib without the version node PENDRA_C_1:"; echo "$unversioned"; exit 1
    fi
    exported=$(sed 's/@@PENDRA_C_1$//' <<<"$defined" | sort) ;;
esac
# The declared functions: PENDRA_C_API, the return type, then the name.
declared=$(tr '\n' ' ' <"$header" | grep -o -E 'PENDRA_C_API [a-z_ ]+\*? *pendra_[a-z0-9_]+\(' \
  | grep -o -E 'pendra_[a-z0-9_]+\($' | tr -d '(' | sort)
if [ -z "$declared" ] || [ "$exported" != "$declared" ]; then
  echo "exports of $lib differ from the functions of $header:"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
echo "exports: $(echo $exported | wc -w) pendra_* functions"
