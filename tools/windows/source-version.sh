# Sourced by build-deps.sh (and its test): which version of a Debian source
# package `apt-get source` would fetch.

# source_version PACKAGE: the highest version of the source package PACKAGE
# that the source lists hold, e.g. 7.88.1-10+deb12u12; nothing when they
# hold none (apt-cache also shows the sources of binary packages of that
# name: other packages' stanzas). Lists that carry the security suite hold
# two stanzas or more, and the whole listing is read: a reader that stopped
# at the first would leave apt-cache writing into a closed pipe (SIGPIPE,
# exit 141 under pipefail).
source_version() {
  local listing version best=
  listing=$(apt-cache showsrc "$1") || return
  while read -r version; do
    if [ -z "$best" ] || dpkg --compare-versions "$version" gt "$best"; then best=$version; fi
  done < <(awk -v package="$1" '/^Package:/ {name = $2} /^Version:/ && name == package {print $2}' <<<"$listing")
  [ -z "$best" ] || echo "$best"
}
