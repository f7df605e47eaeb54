#!/usr/bin/env bash
# The Windows set a product ships: a Release cross build for 32-bit Windows,
# installed by its install rules (cmake/PendraWindowsInstall.cmake) into a
# folder, and two zip files of it.
#
#   tools/windows/package.sh [build folder] [output folder]
#       (default build/windows-release and build/windows-package)
#
# The output folder gets pendra-VERSION-win32/ (bin/ with the DLLs,
# zelSender.exe and the runtime DLLs, stripped; lib/ with the import
# libraries and the CMake and pkg-config files; include/zel/), its zip
# without the debug files, and pendra-VERSION-win32-debug.zip with bin/.debug/,
# which unpacked over the set puts each debug file where GDB finds it. The
# script fails unless every binary is a hardened PE32 image (dynamic base
# with relocations, NX) linking its debug file, our binaries carry the full
# version record, every import is one of the set's DLLs or the system's, and
# zelSender.exe starts from the set under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
failure_report_name=package
. "$root/tools/failure-report.sh"
build=${1:-$root/build/windows-release}
out=${2:-$root/build/windows-package}
. "$here/env.sh"
jobs=$("$root/tools/build-jobs.sh")

step_begin "the dependencies"
pendra_lock 8 "$PENDRA_MINGW_CACHE/deps.lock" "dependency cache"
PENDRA_DEPS_LOCK_HELD=1 "$here/build-deps.sh"
flock -s 8
step_begin "the Release cross build"

# Release at the tested build's -O2, with full debug information for the
# debug files.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -g -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" -DPENDRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target pendra_installed
flock -u 8
step_end

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=pendra-$version-win32
set_dir=$out/$name
rm -rf "$set_dir" "$out/$name.zip" "$out/$name-debug.zip"
mkdir -p "$out"
cmake --install "$build" --prefix "$set_dir" >/dev/null

objdump=i686-w64-mingw32-objdump
system_libs=/usr/i686-w64-mingw32/lib
failed=0
fail() { echo "package: $1" >&2; failed=1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$set_dir"
for binary in bin/*.dll bin/*.exe; do
  headers=$($objdump -p "$binary")
  [[ $(file -b "$binary") == "PE32 "*"Intel 80386"* ]] || fail "$binary is no 32-bit x86 image"
  characteristics=$(sed -n 's/^DllCharacteristics[[:space:]]*//p' <<<"$headers")
  for flag in DYNAMIC_BASE NX_COMPAT; do
    grep -q "^[[:space:]]*$flag\$" <<<"$headers" || fail "$binary lacks $flag ($characteristics)"
  done
  sections=$($objdump -h "$binary")
  grep -q ' \.reloc ' <<<"$sections" || fail "$binary has no relocations to move it with"
  [ -f "bin/.debug/$(basename "$binary").debug" ] || fail "$binary has no debug file"
  # objcopy writes a copy of the file too, into the scratch folder.
  i686-w64-mingw32-objcopy --dump-section .gnu_debuglink="$scratch/link" "$binary" "$scratch/copy"
  # The section is the name, a zero byte, padding and a checksum.
  link_name=
  IFS= read -r -d '' link_name <"$scratch/link" || true
  [ "$link_name" = "$(basename "$binary").debug" ] || fail "$binary does not link its debug file"
  grep -q ' \.debug_' <<<"$sections" && fail "$binary still holds debug sections"
  # An import is one of the set or a system DLL, which MinGW has an import
  # library for.
  for import in $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers"); do
    [ -f "bin/$import" ] && continue
    lower=$(tr '[:upper:]' '[:lower:]' <<<"${import%.*}")
    [ -f "$system_libs/lib$lower.a" ] || fail "$binary imports $import, which the set does not hold"
  done
done
# Our binaries carry the whole version record; the runtime DLLs are the
# compiler's.
for binary in bin/pendra.dll bin/pendra_c.dll bin/zelProperty.dll bin/zeltrace.dll bin/pkt2.dll bin/zelUtils.dll \
              bin/zelSender.exe; do
  record=$(i686-w64-mingw32-windres --input-format=coff -i "$binary" -O rc)
  for key in CompanyName ProductName FileDescription FileVersion ProductVersion InternalName OriginalFilename \
             LegalCopyright; do
    grep -q "VALUE \"$key\", \"[^\"]" <<<"$record" || fail "$binary has no $key"
  done
done
# Nothing is missing: the set's program starts under Wine with the set's
# DLLs alone.
pendra_lock 9 "$WINEPREFIX.lock" "Wine prefix"
[ -f "$WINEPREFIX/system.reg" ] || { mkdir -p "$WINEPREFIX"; wineboot --init </dev/null >/dev/null 2>&1 || true; }
# (Its help ends with the exit code of a bad command line, 2.)
help=$(wine bin/zelSender.exe --help </dev/null 2>&1 || true)
[[ $help == "zelSender: "* ]] || fail "bin/zelSender.exe does not start from the set: $help"
flock -u 9
[ $failed -eq 0 ] || exit 1

# Each zip unpacks into the folder pendra-VERSION-win32.
files=$(find . -path ./bin/.debug -prune -o -type f -printf "$name/%P\n" | sort)
cd "$out"
cmake -E tar cf "$name.zip" --format=zip -- $files
cmake -E tar cf "$name-debug.zip" --format=zip -- "$name/bin/.debug"
echo "package: $set_dir"
(cd "$set_dir" && find . -path ./include -prune -o -type f -printf '%10s  %p\n' | sort -k2)
echo "$(find "$set_dir/include" -type f | wc -l) SDK headers in include/zel"
ls -l "$name.zip" "$name-debug.zip"
