#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: CMake's emulator for
# ctest. The environment (prefix, locale, no Mono or Gecko) is that of
# tools/windows/env.sh; the prefix is made on first use. Under
# tools/windows/test.sh, ctest hands each test program one prefix of the
# run's pool (a resource "wineprefixes"), so that programs run side by side.
set -euo pipefail
. "$(dirname "$0")/env.sh"
if [[ "${CTEST_RESOURCE_GROUP_0_WINEPREFIXES:-}" =~ ^id:([0-9]+), ]]; then
  export WINEPREFIX
  WINEPREFIX=$(pendra_pool_prefix "${BASH_REMATCH[1]}")
fi
exec wine "$@"
