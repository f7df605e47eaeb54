#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: CMake's emulator for
# ctest. The environment (prefix, locale, no Mono or Gecko) is that of
# tools/windows/env.sh; the prefix is made on first use.
set -euo pipefail
. "$(dirname "$0")/env.sh"
exec wine "$@"
