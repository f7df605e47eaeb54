#!/usr/bin/env bash
# A Windows binary imports only the DLLs it is allowed and the system's:
# those that MinGW-w64 has an import library for (KERNEL32, msvcrt, ...),
# which the compiler's runtime DLLs are not.
#   check_imports.sh BINARY [ALLOWED.dll...]
set -euo pipefail
binary=$1
shift
imports=$(i686-w64-mingw32-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
system_libs=/usr/i686-w64-mingw32/lib
status=0
for import in $imports; do
  for allowed in "$@"; do
    [ "${import,,}" = "${allowed,,}" ] && continue 2
  done
  lower=${import,,}
  [ -f "$system_libs/lib${lower%.dll}.a" ] && continue
  echo "$binary imports $import"
  status=1
done
[ $status -eq 0 ] && echo "imports: $(echo $imports)"
exit $status
