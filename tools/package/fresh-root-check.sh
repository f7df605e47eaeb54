#!/usr/bin/env bash
# The packages of build/package (`./run package` first) installed alone in
# a fresh minimal Debian root, where tools/package/installed-system-check.sh
# runs a host and `pendractl doctor`; then purging the packages removes the
# registry file they made (../shared/tools/fresh-root, as root):
#   tools/package/fresh-root-check.sh [FRESH_ROOT_TOOL]
# The tool is the workplace's, beside the repository (or PENDRA_FRESH_ROOT);
# a clone elsewhere without it skips the check and says so.
set -euo pipefail
cd "$(dirname "$0")/../.."
fresh_root=${1:-${PENDRA_FRESH_ROOT:-}}
if [ -z "$fresh_root" ]; then
  for candidate in "$(cd .. && pwd)/shared/tools/fresh-root" /work/shared/tools/fresh-root; do
    [ -x "$candidate" ] && { fresh_root=$candidate; break; }
  done
fi
if [ -z "$fresh_root" ]; then
  echo "fresh-root-check: skipped: no fresh-root tool beside the repository (set PENDRA_FRESH_ROOT)"
  exit 0
fi
[ -x "$fresh_root" ] || { echo "fresh-root-check: no $fresh_root" >&2; exit 2; }
debs=(build/package/libpendra1_*.deb build/package/pendra-tools_*.deb)
for deb in "${debs[@]}"; do [ -f "$deb" ] || { echo "fresh-root-check: no $deb; run ./run package" >&2; exit 2; }; done
# fresh-root clones a repository's committed tree: one of the packages and
# the check alone.
carrier=$(mktemp -d)
trap 'rm -rf "$carrier"' EXIT
mkdir "$carrier/repo"
cp "${debs[@]}" tools/package/installed-system-check.sh "$carrier/repo/"
git -C "$carrier/repo" init -q
git -C "$carrier/repo" add .
git -C "$carrier/repo" -c user.name=pendra -c user.email=pendra@invalid commit -q -m "packages"
"$fresh_root" "$carrier/repo" 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ./libpendra1_*.deb ./pendra-tools_*.deb >/dev/null && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ./installed-system-check.sh && DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq pendra-tools libpendra1 >/dev/null && if [ -e "/var/lib/KORVO Software/registry.json" ]; then echo "fresh-root-check: purge left the registry file" >&2; exit 1; else echo "fresh-root-check: purge removed the registry file"; fi'
