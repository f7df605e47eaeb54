# Sourced by the Windows scripts: where the dependency cache and the Wine
# prefix live, the environment every Wine run gets, and the locks that keep
# two runs on one machine from racing on them.
#
#   PENDRA_MINGW_CACHE  the cache (default: /var/cache/pendra-mingw for root,
#                       ~/.cache/pendra-mingw for anyone else: Wine uses no
#                       prefix that another user owns)
#   PENDRA_WINEPREFIX   the Wine prefix (default: wine/ in the cache); a run
#                       of the suites uses it and copies of it, PREFIX-1 and
#                       so on, one per test program running at once

if [ -z "${PENDRA_MINGW_CACHE:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    PENDRA_MINGW_CACHE=/var/cache/pendra-mingw
  else
    PENDRA_MINGW_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/pendra-mingw
  fi
fi
export PENDRA_MINGW_CACHE
export PENDRA_MINGW_PREFIX=$PENDRA_MINGW_CACHE/prefix
export PENDRA_WINEPREFIX=${PENDRA_WINEPREFIX:-$PENDRA_MINGW_CACHE/wine}
export WINEPREFIX=$PENDRA_WINEPREFIX WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# Mono and Gecko are never installed: no test needs them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine gives files their Unix names in the locale's character set; without a
# UTF-8 one (a minimal system sets none) a name such as "éntry" cannot be made.
export LC_ALL=C.UTF-8
unset DISPLAY
# The Wine server holds a descriptor for every handle and mapped image of
# every program in the prefix: the stress cases, with their submitters and
# servers, pass 1024 at times, a login's usual soft limit.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || ulimit -n 65536 2>/dev/null || true

# pendra_pool_prefix N: the Wine prefix of slot N of the suites' pool.
pendra_pool_prefix() {
  if [ "$1" -eq 0 ]; then echo "$PENDRA_WINEPREFIX"; else echo "$PENDRA_WINEPREFIX-$1"; fi
}

# pendra_lock FD FILE WHAT [-s]: takes FILE's lock (exclusive, or shared with
# -s) on descriptor FD for as long as the script runs or until flock -u FD;
# says so when it has to wait for another run.
pendra_lock() {
  local fd=$1 file=$2 what=$3 mode=${4:--x}
  mkdir -p "$(dirname "$file")"
  eval "exec $fd>>\"\$file\""
  if ! flock -n "$mode" "$fd"; then
    echo "windows: waiting for another run's $what ($file)"
    flock "$mode" "$fd"
  fi
}
