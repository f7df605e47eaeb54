#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: CMake's emulator for
# test discovery and ctest. The prefix is PENDRA_WINEPREFIX (default: in the
# dependency cache); it is made on first use. Wine's own messages are off and
# its installers of Mono and Gecko are never started.
set -euo pipefail
cache=${PENDRA_MINGW_CACHE:-/var/cache/pendra-mingw}
export WINEPREFIX=${PENDRA_WINEPREFIX:-${WINEPREFIX:-$cache/wine}}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY
exec wine "$@"
