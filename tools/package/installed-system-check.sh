#!/usr/bin/env bash
# On a machine with only libpendra1 and pendra-tools installed (and nothing
# of pendra in the environment), run as root: a host that loads the library
# captures a file and submits it, zelSender (started by the library from the
# program folder that the default registry file names) sends it to the
# reference server on the default address, and `pendractl doctor` names
# every default path it looked at.
#   installed-system-check.sh
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "installed-system-check: run as root" >&2; exit 2; }
for variable in $(env | sed -n 's/^\(PENDRA_[A-Z_]*\)=.*/\1/p'); do unset "$variable"; done
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "installed-system-check: $*" >&2; [ ! -f "$work/server.log" ] || cat "$work/server.log" >&2; exit 1; }

registry="/var/lib/KORVO Software/registry.json"
[ -f "$registry" ] || fail "the packages made no $registry"

# The reference server where the settings' default points.
incident-server --host 127.0.0.1 --port 8714 --analysis-seconds 0 --verdict 2 >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q . "$work/server.log" 2>/dev/null && break; sleep 0.1; done

cp /usr/bin/true "$work/sample"
echo "pendra check $(date +%s%N)" >>"$work/sample"
pendractl capture "$work/sample" || fail "pendractl capture failed"
pendractl submit "$work/sample" || fail "pendractl submit failed"
for _ in $(seq 300); do grep -q '/v1/submit' "$work/server.log" && break; sleep 0.1; done
grep -q '/v1/submit' "$work/server.log" || fail "no submission reached the server in 30 s"
echo "installed-system-check: the host captured and submitted; zelSender delivered:"
grep '/v1/submit' "$work/server.log" | head -n 1

doctor=$(pendractl doctor 2>&1) || true
echo "$doctor"
for expected in "ok       registry             $registry: program folder /usr/libexec/pendra" \
                "ok       submitter            /usr/libexec/pendra/zelSender" \
                "/var/lib/KORVO Software/Korvo/settings.json" \
                "/var/lib/KORVO Software/Korvo/pendra" "/var/lib/KORVO Software/Korvo/submit"; do
  grep -qF -- "$expected" <<<"$doctor" || fail "pendractl doctor does not say: $expected"
done
echo "installed-system-check: ok"
