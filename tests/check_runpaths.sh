#!/usr/bin/env bash
# No ELF file of a build, nor of its install, has a RUNPATH (or RPATH) entry
# that the loader would take relative to the current folder (an empty entry,
# or one that starts neither with / nor with $ORIGIN); an installed file also
# has none that leads into the build or source tree.
#   check_runpaths.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "${1:?usage: check_runpaths.sh BUILD_DIR SOURCE_DIR}" && pwd)
source=$(cd "${2:?usage: check_runpaths.sh BUILD_DIR SOURCE_DIR}" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0 checked=0
# check TREE INSTALLED: every linked ELF file under TREE.
check() {
  local tree=$1 installed=$2 file path entry
  while IFS= read -r -d '' file; do
    case $(head -c 4 "$file" | od -An -c | tr -d ' ') in '177ELF') ;; *) continue ;; esac
    readelf -h "$file" 2>/dev/null | grep -qE 'Type: +(DYN|EXEC)' || continue
    checked=$((checked + 1))
    path=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH) *Library r[a-z]*path: \[\(.*\)\]$/\2/p')
    [ -n "$path" ] || continue
    # Each entry, the empty ones included (a leading, doubled or trailing colon).
    while IFS= read -r entry; do
      case $entry in
        '') echo "$file: empty RUNPATH entry in [$path]"; status=1 ;;
        /*|'$ORIGIN'|'$ORIGIN/'*|'${ORIGIN}'*) ;;
        *) echo "$file: RUNPATH entry '$entry' relative to the current folder"; status=1 ;;
      esac
      if [ "$installed" = 1 ]; then
        case $entry in
          "$build"*|"$source"*) echo "$file: installed, RUNPATH entry '$entry' in the build tree"; status=1 ;;
          /*) echo "$file: installed, RUNPATH entry '$entry' not relative to the file"; status=1 ;;
        esac
      fi
    done < <(printf '%s' "$path" | tr ':' '\n'; [ "${path: -1}" = ":" ] && echo)
  done < <(find "$1" -type f -perm -u+x -not -path '*/CMakeFiles/*' -print0; find "$1" -type f -name '*.so*' -print0)
}
check "$build" 0
built=$checked
check "$prefix" 1
[ $built -gt 0 ] && [ $checked -gt $built ] || { echo "check_runpaths.sh: found no ELF file to check" >&2; exit 1; }
echo "RUNPATHs: $built built and $((checked - built)) installed ELF files checked"
exit $status
