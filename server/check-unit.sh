#!/usr/bin/env bash
# The service unit as systemd reads it, with the program's real path: any
# complaint (an unknown key, a missing program) fails. Skipped (77) where
# systemd-analyze is not installed.
#   server/check-unit.sh UNIT BINDIR
set -euo pipefail
unit=$1 bindir=$2
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze"; exit 77; }
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
sed "s|@PENDRA_UNIT_BINDIR@|$bindir|g" "$unit" >"$folder/$(basename "$unit")"
output="$(systemd-analyze verify --man=no "$folder/$(basename "$unit")" 2>&1)" || { echo "$output"; exit 1; }
if [[ -n $output ]]; then
  echo "$output"
  exit 1
fi
