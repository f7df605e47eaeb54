#!/usr/bin/env bash
# Installs what the Windows cross build and its Wine test runs need: the
# MinGW-w64 i686 toolchain (posix threads), wine with its 32-bit half, and
# the Debian source entries that the dependency build fetches sources from.
# Idempotent: a machine that already has everything is left untouched.
set -euo pipefail
. "$(dirname "$0")/../failure-report.sh"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

PACKAGES=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
          mingw-w64-i686-dev wine wine32 dpkg-dev file)

need_update=0

# grep without -q reads the whole list: dpkg never writes into a closed pipe.
if ! dpkg --print-foreign-architectures | grep -x i386 >/dev/null; then
  $sudo dpkg --add-architecture i386
  need_update=1
fi

# Source entries for the configured archive, so `apt-get source` works.
enable_sources() {
  local changed=0 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    if grep -qE '^Types:[[:space:]]*deb[[:space:]]*$' "$f"; then
      $sudo sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$f"
      changed=1
    fi
  done
  if [ -f /etc/apt/sources.list ] && grep -qE '^deb[[:space:]]' /etc/apt/sources.list \
      && ! grep -qE '^deb-src[[:space:]]' /etc/apt/sources.list; then
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | sed -E 's/^deb /deb-src /' \
      | $sudo tee -a /etc/apt/sources.list >/dev/null
    changed=1
  fi
  return $changed
}
enable_sources || need_update=1

missing=()
for p in "${PACKAGES[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" = "install ok installed" ] || missing+=("$p")
done
# A source entry added now needs a fresh list even if nothing is missing.
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
