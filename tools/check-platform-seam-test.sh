#!/usr/bin/env bash
# The platform seam check against a small tree with one line of each kind it
# must catch and one of each kind it must let pass, then against this
# checkout, which must pass.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
check="$here/check-platform-seam.sh"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

put() {  # put FILE LINE...
  mkdir -p "$tree/$(dirname "$1")"
  local file="$1"
  shift
  printf '%s\n' "$@" >"$tree/$file"
}

# Caught.
put components/zelfoo/foo.cc '#include <string>' '#include <unistd.h>'
put components/zelfoo/foo.h '#pragma once' '  #  include <sys/stat.h>'
put tools/bar/main.cc '#include <fstream>' '#include <csignal>'
put tools/bar/walk.cc '  for (auto& item : std::filesystem::directory_iterator(folder)) {'
put framework/mi/log.cc '#if defined(__linux__)' '#endif'
put include/zel/pendra/module.h '#ifdef _WIN32' '#endif'
put framework/utils/stamp.cc '#include <ctime>'
put tests/host_test.cc '#include <windows.h>'
put testing/fixture.h '#ifndef _MSC_VER' '#endif'
put pendrad/decision.cc '#include <sys/fanotify.h>'
put pendrad/config.cc '#include <fstream>'
put server/store/disk.cc '#include <fcntl.h>'
# Let pass.
put framework/utils/platform/posix/env.cc '#include <unistd.h>' '#if defined(__linux__)' '#endif'
put framework/utils/platform/win32/env.cc '#include <windows.h>'
put include/zel/pendra/export.h '#if defined(_WIN32)' '#endif'
put include/zel/pendra/pendra_c.h '#if defined(_WIN32)' '#endif'
put components/zelfoo/foo_test.cc '#include <fstream>' '#include <filesystem>' '#include <cstdlib>'
put framework/pendra/module_test_fixture.h '#include <fstream>'
put bench/bench_world.cc '#include <cstdio>' '#include <ctime>'
put tools/bar/print.cc '#include <iostream>' '#include <chrono>' '#include <thread>' '#include <curl/curl.h>'
put pendrad/platform/fanotify_group.cc '#include <sys/fanotify.h>' '#include <unistd.h>'
put server/platform/reload_signal.cc '#include <signal.h>'
put tools/bar/notes.cc '// Unlike _WIN32, nothing here depends on the platform.' ' * std::filesystem would bypass the layer.'

expected="components/zelfoo/foo.cc:2: #include <unistd.h>
components/zelfoo/foo.h:2:   #  include <sys/stat.h>
framework/mi/log.cc:1: #if defined(__linux__)
framework/utils/stamp.cc:1: #include <ctime>
include/zel/pendra/module.h:1: #ifdef _WIN32
pendrad/config.cc:1: #include <fstream>
pendrad/decision.cc:1: #include <sys/fanotify.h>
server/store/disk.cc:1: #include <fcntl.h>
testing/fixture.h:1: #ifndef _MSC_VER
tests/host_test.cc:1: #include <windows.h>
tools/bar/main.cc:1: #include <fstream>
tools/bar/main.cc:2: #include <csignal>
tools/bar/walk.cc:1:   for (auto& item : std::filesystem::directory_iterator(folder)) {"

status=0
found="$("$check" "$tree" 2>/dev/null)" || status=$?
if [[ $status -ne 1 || $found != "$expected" ]]; then
  echo "on the fixture tree: exit $status, printed:"
  printf '%s\n' "$found"
  echo "expected exit 1 and:"
  printf '%s\n' "$expected"
  exit 1
fi

"$check" "$here/.."
