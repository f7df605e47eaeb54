#!/usr/bin/env bash
# Every program answers --help with exit 0 and --version with exit 0 and the
# line "NAME VERSION"; its manual page names the same version.
#   check_program_flags.sh VERSION MAN_FOLDER PROGRAM...
set -uo pipefail
version=${1:?usage: check_program_flags.sh VERSION MAN_FOLDER PROGRAM...}
man=${2:?usage: check_program_flags.sh VERSION MAN_FOLDER PROGRAM...}
shift 2
status=0
for program in "$@"; do
  name=$(basename "$program")
  help=$("$program" --help 2>&1); code=$?
  [ $code -eq 0 ] || { echo "$name --help: exit $code"; status=1; }
  [ -n "$help" ] || { echo "$name --help: no text"; status=1; }
  said=$("$program" --version 2>&1); code=$?
  [ $code -eq 0 ] || { echo "$name --version: exit $code"; status=1; }
  [ "$said" = "$name $version" ] || { echo "$name --version: '$said', not '$name $version'"; status=1; }
  page=$(ls "$man/$name".[1-8] 2>/dev/null | head -n 1)
  if [ -z "$page" ]; then
    echo "$name: no manual page in $man"; status=1
  elif ! head -n 1 "$page" | grep -qF "\"pendra $version\""; then
    echo "$name: $page names $(head -n 1 "$page" | grep -o '"pendra [^"]*"'), not \"pendra $version\""; status=1
  fi
done
[ $status -eq 0 ] && echo "--help, --version and manual pages of $# programs: version $version"
exit $status
