#!/usr/bin/env bash
# The platform seam: only framework/utils/platform/ (and its posix/ and win32/
# sides) reaches the operating system; pendrad, a program that uses the
# library through its SDK headers only, has its own seam in pendrad/platform/,
# and pendra-server its own in server/platform/.
# Prints every offending line as "file:line: text" and fails when, anywhere
# else in framework/, components/, tools/, include/, testing/, tests/, bench/,
# fuzz/, pendrad/ or server/, a source or header
#
#   1. includes an operating-system header: POSIX and Windows headers
#      (<unistd.h>, <windows.h>, <sys/...>, <fcntl.h>, <dlfcn.h>,
#      <pthread.h>, <spawn.h>, <dirent.h>, ...) and the C library's signal
#      and errno headers (<csignal>, <signal.h>, <cerrno>, <errno.h>);
#   2. in code that ships (not a test source, see below), includes a
#      standard header that reaches files, the process or the wall clock
#      around the layer's share modes and fault injection: <fstream>,
#      <filesystem>, <cstdio>/<stdio.h>, <cstdlib>/<stdlib.h>,
#      <ctime>/<time.h>; or names std::filesystem or a file stream, which
#      another header may have brought in;
#   3. tests a platform macro (_WIN32, _WIN64, __linux__, __unix__,
#      __APPLE__, _MSC_VER, __MINGW32__, __MINGW64__, __CYGWIN__ and a few
#      more) outside a comment line.
#
# Test sources may use the standard library's file, time and exit
# facilities (rule 2) to build and inspect their fixtures: files whose name
# holds "_test" (foo_test.cc, module_test_fixture.h) and everything under
# testing/, tests/, bench/ and fuzz/. Rules 1 and 3 hold for them too.
# Console streams (<iostream>), threads and <chrono> are portable standard
# C++ and allowed everywhere. Third-party headers (<curl/curl.h>,
# <httplib.h>) are the libraries' own business.
#
# Two exceptions: include/zel/pendra/export.h and include/zel/pendra/pendra_c.h
# test _WIN32, because their export macros are spelled by the host's
# compiler, which the build of the library cannot choose for it.
#
#   tools/check-platform-seam.sh [ROOT]    (default: this checkout)
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

areas=()
for area in framework components tools include testing tests bench fuzz pendrad server; do
  [[ -d $area ]] && areas+=("$area")
done
((${#areas[@]})) || { echo "check-platform-seam: no sources under $root" >&2; exit 2; }

os_headers='(unistd|windows|winsock2?|ws2tcpip|winternl|winioctl|shlobj|shellapi|psapi|tlhelp32|wincrypt|winreg|winbase|winnt|winerror|winver|ntstatus|io|direct|process|fcntl|dlfcn|pthread|sched|semaphore|spawn|dirent|poll|signal|errno|syslog|termios|pwd|grp|netdb|ifaddrs|utime|glob|ftw|link|elf|malloc|execinfo)\.h|(sys|netinet|arpa|linux|asm|mach|net)/[^>"]*|csignal|cerrno'
std_os_headers='fstream|filesystem|cstdio|stdio\.h|cstdlib|stdlib\.h|ctime|time\.h'
macros='_WIN32|_WIN64|__WIN32__|__linux__|__linux|__gnu_linux__|__unix__|__unix|__APPLE__|__MACH__|_MSC_VER|__MINGW32__|__MINGW64__|__CYGWIN__|__FreeBSD__|_POSIX_VERSION'

include_of() { printf '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](%s)[>"]' "$1"; }

sources() {
  grep -rnE --include='*.h' --include='*.hh' --include='*.hpp' --include='*.c' --include='*.cc' \
    --include='*.cpp' --include='*.cxx' --include='*.inc' --include='*.ipp' "$1" "${areas[@]}" || true
}
outside_seam() { grep -vE '^(framework/utils/platform|pendrad/platform|server/platform)/' || true; }
shipped_only() { grep -vE '^(testing|tests|bench|fuzz)/|^[^:]*_test[^/:]*:[0-9]+:' || true; }
code_lines() { grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|/\*|\*)' || true; }
not_export_header() { grep -vE '^include/zel/pendra/(export|pendra_c)\.h:' || true; }

offending="$(
  {
    sources "$(include_of "$os_headers")" | outside_seam
    sources "$(include_of "$std_os_headers")" | outside_seam | shipped_only
    sources '\bstd::(filesystem\b|[io]?fstream\b)' | outside_seam | shipped_only | code_lines
    sources "\\b($macros)\\b" | outside_seam | code_lines | not_export_header
  } | sed -E 's/^([^:]+):([0-9]+):/\1:\2: /' | sort -t: -k1,1 -k2,2n -u
)"

if [[ -n $offending ]]; then
  printf '%s\n' "$offending"
  echo "check-platform-seam: the lines above reach the operating system outside framework/utils/platform/;" \
       "move that access behind the layer (rules: tools/check-platform-seam.sh)" >&2
  exit 1
fi
