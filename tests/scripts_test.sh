#!/usr/bin/env bash
# The project's scripts under `set -euo pipefail`: a listing is read whole
# (a reader that stops early leaves its writer to die of SIGPIPE, exit 141),
# and a command that stops a script says which step failed.
#   tests/scripts_test.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# A fake apt-cache whose source lists hold curl twice (the release and the
# security suite, the newer one second) and a stanza of another source
# package that builds a binary named curl. Each stanza is far longer than a
# pipe holds, as real ones with their file lists can be.
mkdir -p "$work/bin"
cat >"$work/bin/apt-cache" <<'FAKE'
#!/usr/bin/env bash
[ "$1" = showsrc ] || exit 100
stanza() {
  printf 'Package: %s\nBinary: %s\nVersion: %s\nFiles:\n' "$1" "$2" "$3"
  for ((i = 0; i < 2000; i++)); do printf ' %064d %d %s_%s.orig.tar.xz\n' "$i" "$i" "$1" "$3"; done
  printf '\n'
}
case $2 in
  curl) stanza curl curl,libcurl4 7.88.1-10+deb12u8
        stanza curl-wrapper curl 9.0-1
        stanza curl curl,libcurl4 7.88.1-10+deb12u12 ;;
  none) ;;
  *) echo "E: Unable to find a source package for $2" >&2; exit 100 ;;
esac
FAKE
chmod +x "$work/bin/apt-cache"

# source_version as build-deps.sh uses it, in a script of the same options.
version_of() {
  PATH=$work/bin:$PATH bash -c 'set -euo pipefail; . "$1/tools/windows/source-version.sh"; v=$(source_version "$2"); echo "[$v]"' \
    source-version "$root" "$1" 2>"$work/stderr"
}
for case in "curl|[7.88.1-10+deb12u12]|0" "none|[]|0" "missing|[]|100"; do
  IFS='|' read -r package expected expected_status <<<"$case"
  status=0
  got=$(version_of "$package") || status=$?
  [ "$status" -eq "$expected_status" ] \
    || fail "source_version $package: exit $status, expected $expected_status: $(cat "$work/stderr")"
  [ "$status" -ne 0 ] || [ "$got" = "$expected" ] || fail "source_version $package: $got, expected $expected"
done

# A script that stops names the step, or the command and its line, with the
# exit status; a failure the script handles says nothing.
cat >"$work/steps.sh" <<SCRIPT
set -euo pipefail
. "$root/tools/failure-report.sh"
f() { yes | head -c 1000000 | awk '{ exit }'; }
case \$1 in
  step) step_begin "the fuzz build"; (exit 3) ;;
  ended) step_begin "the fuzz build"; step_end; sh -c 'exit 4' ;;
  pipeline) yes | head -c 1000000 | awk '{ exit }' ;;
  substitution) version=\$(f) ;;
  handled) false || true; x=\$(false) || x=none; if ! false; then :; fi; echo "\$x" ;;
esac
SCRIPT
for case in "step|3|steps: the fuzz build failed (exit 3)" \
            "ended|4|steps: line 6: sh -c 'exit 4' failed (exit 4)" \
            "pipeline|141|steps: line 7: awk '{ exit }' failed (exit 141)" \
            "substitution|141|steps: line 8: version=\$(f) failed (exit 141)" \
            "handled|0|"; do
  IFS='|' read -r name expected_status expected <<<"$case"
  status=0
  bash "$work/steps.sh" "$name" >/dev/null 2>"$work/stderr" || status=$?
  [ "$status" -eq "$expected_status" ] || fail "$name: exit $status, expected $expected_status"
  [ "$(cat "$work/stderr")" = "$expected" ] || fail "$name: said '$(cat "$work/stderr")', expected '$expected'"
done

# ./run itself: a step that fails says so (here the configure step of a
# preset that does not exist, before anything is built or written). Only
# where ./run has all its packages, so that the test never installs any.
eval "$(sed -n '/^PACKAGES=(/,/)/p' "$root/run")"
missing=
for package in "${PACKAGES[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" = "install ok installed" ] || missing+=" $package"
done
if [ -n "$missing" ]; then
  echo "scripts: ./run not tried, it would install$missing"
else
  status=0
  "$root/run" build no-such-preset >/dev/null 2>"$work/stderr" || status=$?
  [ "$status" -ne 0 ] || fail "./run build no-such-preset succeeded"
  grep -qx 'run: no-such-preset build failed (exit [0-9]*)' "$work/stderr" \
    || fail "./run build no-such-preset said: $(cat "$work/stderr")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "scripts: listings read whole, failed steps named"
