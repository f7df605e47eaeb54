#!/usr/bin/env bash
# Each Windows binary is hardened: a 32-bit image that the loader may place
# at a random base (DYNAMIC_BASE, with the relocations that needs), whose
# data pages do not execute (NX_COMPAT), and whose functions check a stack
# guard, linked in (no libssp-0.dll import).
#   check_hardening.sh BINARY...
set -euo pipefail
status=0
for binary in "$@"; do
  headers=$(i686-w64-mingw32-objdump -p "$binary")
  problems=()
  grep -q '^Magic[[:space:]]*010b' <<<"$headers" || problems+=("no PE32 image")
  for flag in DYNAMIC_BASE NX_COMPAT; do
    grep -q "^[[:space:]]*$flag\$" <<<"$headers" || problems+=("no $flag")
  done
  sections=$(i686-w64-mingw32-objdump -h "$binary")
  symbols=$(i686-w64-mingw32-nm "$binary")
  grep -q ' \.reloc ' <<<"$sections" || problems+=("no relocations")
  grep -qi 'DLL Name: libssp' <<<"$headers" && problems+=("imports libssp")
  grep -q ' T ___stack_chk_fail$' <<<"$symbols" || problems+=("no stack guard")
  if [ ${#problems[@]} -gt 0 ]; then
    echo "$binary: ${problems[*]}"
    status=1
  else
    echo "$binary: $(sed -n 's/^DllCharacteristics[[:space:]]*//p' <<<"$headers") DYNAMIC_BASE NX_COMPAT, stack guard"
  fi
done
exit $status
