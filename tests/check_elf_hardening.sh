#!/usr/bin/env bash
# Each Linux ELF binary we ship is hardened: full RELRO (a read-only
# relocation table, every symbol bound at start), a stack guard, no
# executable stack, position independence (executables: PIE) and checked
# string and memory calls (_FORTIFY_SOURCE). Prints one line of the checks
# per binary and fails if any binary misses one.
#   check_elf_hardening.sh COMPILE_COMMANDS BINARY...
#
# A binary shows _FORTIFY_SOURCE by the checked calls (*_chk) that it
# imports; the compiler puts one only where it knows the size of the
# buffer, so a binary whose calls all have buffers of unknown size imports
# none. For such a binary the build's compile commands (CMake's
# compile_commands.json) show it: every source of the build is compiled
# with _FORTIFY_SOURCE set last to 2 or more.
set -euo pipefail
[ $# -gt 1 ] || { echo "usage: check_elf_hardening.sh COMPILE_COMMANDS BINARY..." >&2; exit 2; }
commands=$1
shift
# The compile commands whose last word on _FORTIFY_SOURCE does not set it to 2 or more.
unfortified=$(grep -E '"command": ' "$commands" | grep -vE '.*-D_FORTIFY_SOURCE=[2-9]([^-]|-[^UD]|-U[^_]|-D[^_]|-[UD]_[^F])*$' | grep -oE '[^ ]+\.(cc|cpp|cxx|c)"' || true)
compiled_fortified=yes
if [ -n "$unfortified" ]; then
  compiled_fortified=no
  echo "compiled without _FORTIFY_SOURCE:" $(head -n 5 <<<"$unfortified") >&2
fi
# The libc calls that _FORTIFY_SOURCE can replace by a checked *_chk one.
fortifiable='^(memcpy|memmove|memset|mempcpy|stpcpy|stpncpy|strcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|dprintf|read|pread|pread64|recv|recvfrom|fgets|fread|getcwd|readlink|realpath|wcscpy|wcsncpy|wmemcpy|wmemmove|wmemset|swprintf|vswprintf|mbstowcs|wcstombs|wcrtomb|poll|ppoll|confstr|getgroups|ttyname_r|gethostname|getlogin_r|syslog|vsyslog)$'
status=0
printf '%-40s %-6s %-6s %-4s %-5s %s\n' BINARY RELRO CANARY NX PIE FORTIFY
for binary in "$@"; do
  headers=$(readelf -W -h -l -d "$binary" 2>&1) || { echo "$binary: no ELF file" >&2; status=1; continue; }
  # Imported symbols without their version (memcpy@GLIBC_2.14 -> memcpy).
  imports=$(readelf -W --dyn-syms "$binary" | awk '$7 == "UND" {sub(/@.*/, "", $8); print $8}' | sort -u)
  problems=()

  relro=no
  if grep -q 'GNU_RELRO' <<<"$headers"; then
    relro=partial
    grep -qE '\(BIND_NOW\)|\(FLAGS\).*\bNOW\b|\(FLAGS_1\).*\bNOW\b' <<<"$headers" && relro=full
  fi
  [ $relro = full ] || problems+=("RELRO $relro")

  canary=no
  grep -qx '__stack_chk_fail' <<<"$imports" && canary=yes
  [ $canary = yes ] || problems+=("no stack guard")

  nx=yes
  stack=$(grep 'GNU_STACK' <<<"$headers" || true)
  if [ -z "$stack" ] || grep -q 'RWE' <<<"$stack"; then nx=no; problems+=("executable stack"); fi

  type=$(sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p' <<<"$headers")
  pie=dso
  if [ "$type" = EXEC ]; then
    pie=no; problems+=("no PIE")
  elif grep -q 'INTERP' <<<"$headers"; then
    pie=yes
    grep -qE '\(FLAGS_1\).*\bPIE\b' <<<"$headers" || { pie=no; problems+=("no PIE flag"); }
  fi

  checked=$(grep -E '^__[a-z0-9_]+_chk$' <<<"$imports" | grep -vc '^__stack_chk_fail$' || true)
  unchecked=$(grep -cE "$fortifiable" <<<"$imports" || true)
  if [ "$checked" -gt 0 ]; then
    fortify="yes ($checked checked, $unchecked plain)"
  elif [ "$unchecked" -eq 0 ]; then
    fortify="none needed"
  elif [ $compiled_fortified = yes ]; then
    fortify="compiled (no size known: $unchecked plain)"
  else
    fortify="no ($unchecked plain)"; problems+=("no FORTIFY")
  fi

  printf '%-40s %-6s %-6s %-4s %-5s %s\n' "$(basename "$binary")" $relro $canary $nx $pie "$fortify"
  if [ ${#problems[@]} -gt 0 ]; then
    echo "$binary: ${problems[*]}" >&2
    status=1
  fi
done
exit $status
