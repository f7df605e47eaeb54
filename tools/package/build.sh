#!/usr/bin/env bash
# Builds the Debian packages of the tree in build/package/ and checks them:
#
#   tools/package/build.sh
#
# The packages are built twice, from copies of the tree in two folders
# (build/package/first, build/package/second), with SOURCE_DATE_EPOCH from
# the last commit, and must come out byte for byte the same. Then lintian
# must find neither an error nor a warning, and every shipped ELF file must
# be hardened (tests/check_elf_hardening.sh) and carry no RUNPATH entry that
# leads outside the installed tree. The packages land in build/package/.
# PENDRA_PACKAGE_ONCE=1 builds once and skips the comparison.
set -euo pipefail
failure_report_name=package
cd "$(dirname "$0")/../.."
. tools/failure-report.sh
root=$PWD
out=$root/build/package
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export LC_ALL=C.UTF-8 TZ=UTC

# The package version is the project's.
project_version=$(sed -n 's/^project(pendra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "$project_version" != "$package_version" ]; then
  echo "package: debian/changelog is at $package_version, the project at $project_version" >&2
  exit 1
fi

# build NAME: the packages from a copy of the tree's files (committed or
# not) in $out/NAME, into $out/NAME/debs.
build() {
  local folder=$out/$1
  rm -rf "$folder"
  mkdir -p "$folder/src" "$folder/debs"
  git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' |
    tar --null -T - -cf - | tar -xf - -C "$folder/src"
  step_begin "package build in $folder"
  (cd "$folder/src" && dpkg-buildpackage -b -us -uc -j"${PENDRA_JOBS:-$(nproc)}" >"$folder/build.log" 2>&1) || {
    tail -n 40 "$folder/build.log" >&2
    echo "package: the build failed; the whole log is $folder/build.log" >&2
    exit 1
  }
  step_end
  mv "$folder"/*.deb "$folder"/*.changes "$folder"/*.buildinfo "$folder/debs/"
}

start=$SECONDS
build first
echo "package: built in $((SECONDS - start)) s"
if [ "${PENDRA_PACKAGE_ONCE:-0}" != 1 ]; then
  start=$SECONDS
  build second
  echo "package: built again in $((SECONDS - start)) s"
  step_begin "reproducibility"
  differ=0
  for deb in "$out"/first/debs/*.deb; do
    name=$(basename "$deb")
    if ! cmp -s "$deb" "$out/second/debs/$name"; then
      echo "package: $name differs between two builds of the same tree" >&2
      differ=1
    fi
  done
  [ $differ -eq 0 ] || exit 1
  step_end
  echo "package: two builds in two folders gave the same $(ls "$out"/first/debs/*.deb | wc -l) packages"
fi
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
cp "$out"/first/debs/* "$out/"

step_begin "lintian"
changes=$(ls "$out"/*.changes)
lintian_status=0
lintian_output=$(lintian --fail-on error,warning --display-level ">=warning" --info "$changes" 2>&1) || lintian_status=$?
# lintian's own remark on being run as root is no finding.
lintian_output=$(grep -v '^running with root privileges' <<<"$lintian_output" || true)
if [ $lintian_status -ne 0 ]; then
  echo "$lintian_output" >&2
  echo "package: lintian found errors or warnings (exit $lintian_status)" >&2
  exit 1
fi
step_end
echo "package: lintian: no error, no warning${lintian_output:+; it said:}"
[ -z "$lintian_output" ] || echo "$lintian_output"

# The shipped ELF files, unpacked: hardened, and with RUNPATHs inside the tree.
step_begin "hardening"
unpacked=$out/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
for deb in "$out"/*.deb; do
  case $deb in *-dbgsym_*) ;; *) dpkg-deb -x "$deb" "$unpacked" ;; esac
done
mapfile -t elves < <(find "$unpacked" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF && echo "$1"' _ {} \; | sort)
tests/check_elf_hardening.sh "$out/first/src/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)/compile_commands.json" "${elves[@]}"
for elf in "${elves[@]}"; do
  runpath=$(readelf -d "$elf" | sed -n 's/.*Library r[a-z]*path: \[\(.*\)\]$/\1/p')
  IFS=: read -r -a entries <<<"$runpath"
  for entry in "${entries[@]}"; do
    case $entry in
      '$ORIGIN'|'$ORIGIN/'*) ;;
      *) echo "package: $elf has the RUNPATH entry '$entry'" >&2; exit 1 ;;
    esac
  done
  [[ $runpath != *: && $runpath != :* && $runpath != *::* ]] || { echo "package: $elf: empty RUNPATH entry" >&2; exit 1; }
done
step_end
echo "package: ${#elves[@]} ELF files hardened, every RUNPATH entry relative to its file"
ls "$out"/*.deb
