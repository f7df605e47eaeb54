#!/usr/bin/env bash
# Installs axe-core, the accessibility checker that the browser tests (of
# pendractl ui and of the analyst's console) run on their pages, at a pinned
# version from the npm registry, into a folder of the build.
#
#   testing/install-axe-core.sh FOLDER
#
# Leaves FOLDER/node_modules/axe-core/axe.min.js; does nothing when that
# version is there already. Where the registry cannot be reached (no
# network, or a proxy whose certificate the machine's npm does not trust)
# it writes why into FOLDER/unavailable.txt and the build goes on: the
# accessibility test then says it was skipped and why.
set -euo pipefail
version=4.10.2
folder=${1:?usage: install-axe-core.sh FOLDER}
script=$folder/node_modules/axe-core/axe.min.js
is_pinned() { [ -f "$script" ] && [ "$(head -n 1 "$script")" = "/*! axe v$version" ]; }
mkdir -p "$folder"
rm -f "$folder/unavailable.txt"
if is_pinned; then exit 0; fi
command -v npm >/dev/null || { echo "install-axe-core: npm is missing; it comes with Node.js (nodejs)" >&2; exit 1; }
if ! output=$(npm install --prefix "$folder" --no-save --no-package-lock --no-audit --no-fund --ignore-scripts \
                --loglevel=error "axe-core@$version" 2>&1); then
  printf 'npm could not fetch axe-core %s: %s\n' "$version" "$(printf '%s\n' "$output" | grep -m 1 -E 'npm (ERR!|error) .*reason|npm (ERR!|error) code' || printf '%s' "$output" | head -n 1)" \
    >"$folder/unavailable.txt"
  echo "install-axe-core: $(cat "$folder/unavailable.txt")" >&2
  exit 0
fi
is_pinned || { echo "install-axe-core: $script is not axe-core $version" >&2; exit 1; }
