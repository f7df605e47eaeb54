#!/usr/bin/env bash
# Runs a test program's cases as the unprivileged user nobody when started
# as root, for the cases that file modes decide: root reads through them,
# so as root those cases would only skip.
#   tests/run_unprivileged.sh PROGRAM ARGUMENTS...
# Exits 77 (skipped) when not root, where the cases run as they are
# registered, or when nobody cannot reach the program.
set -euo pipefail
program=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the cases run as this user in their own registration"
  exit 77
fi
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if ! "${as_nobody[@]}" test -x "$program"; then
  echo "nobody cannot run $program (a folder above it is closed to others)"
  exit 77
fi
cd /tmp
exec "${as_nobody[@]}" "$@"
