#!/usr/bin/env bash
# Cross-builds the project's third-party libraries for 32-bit Windows from
# Debian's own sources, with the project's MinGW toolchain file, into a cache
# outside the work tree:
#
#   $PENDRA_MINGW_CACHE (see tools/windows/env.sh)
#     deps.lock          held while the cache is checked or built
#     src/<package>/     the unpacked Debian source (apt-get source)
#     build/<package>/   the build trees
#     prefix/            headers, static libraries, CMake and pkg-config files
#     stamps/            one file per finished library, named by its version
#
# A library whose stamp matches its source version and the toolchain file is
# not rebuilt, so a second run takes seconds. Protocol Buffers (lite and full
# runtime, no protoc: the host's is used), JsonCpp, libcurl (HTTP only, no
# TLS) and cpp-httplib come from `apt-get source`; GoogleTest from the
# libgtest-dev sources in /usr/src/googletest; Boost and CLI11 are header-only
# and used from the host's headers.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tools/failure-report.sh"
. "$here/source-version.sh"
toolchain=$root/cmake/toolchain-mingw-i686.cmake
. "$here/env.sh"
cache=$PENDRA_MINGW_CACHE
prefix=$PENDRA_MINGW_PREFIX
jobs=$("$root/tools/build-jobs.sh")

"$here/install-toolchain.sh"

# A caller that holds the lock already (tools/windows/test.sh, which keeps it
# over its own build) says so; anyone else waits here for other runs.
[ -n "${PENDRA_DEPS_LOCK_HELD:-}" ] || pendra_lock 8 "$cache/deps.lock" "dependency cache"

mkdir -p "$cache/src" "$cache/build" "$cache/stamps" "$prefix/include"
toolchain_hash=$(cat "$toolchain" "$0" | sha256sum | cut -c1-12)

stamp_of() { echo "$cache/stamps/$1-$2-$toolchain_hash"; }

# Unpacks the Debian source of $1 once; prints its folder.
fetch_source() {
  local package=$1 version=$2 dir=$cache/src/$1-$2
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq "$package=$version" >/dev/null 2>"$dir.log") || {
      cat "$dir.log" >&2
      exit 1
    }
    touch "$dir/.unpacked"
  fi
  local unpacked
  unpacked=$(find "$dir" -mindepth 1 -maxdepth 1 -type d)
  echo "${unpacked%%$'\n'*}"
}

# install_build BUILD [COMPONENT...]: installs the given components, or all.
install_build() {
  local build=$1 component
  shift
  [ $# -gt 0 ] || { cmake --install "$build"; return; }
  for component in "$@"; do
    cmake --install "$build" --component "$component" || return 1
  done
}

# cmake_build NAME SOURCE [CMAKE_ARG...]: configures, builds and installs.
# A caller may set `targets` (what to build) and `components` (what to
# install) to take less than the whole project.
cmake_build() {
  local name=$1 source=$2
  shift 2
  local build=$cache/build/$name
  rm -rf "$build"
  {
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPENDRA_MINGW_PREFIX="$prefix" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" \
      && cmake --build "$build" -j "$jobs" ${targets:+--target $targets} \
      && install_build "$build" ${components:-}
  } >"$build.log" 2>&1 || {
    tail -40 "$build.log" >&2
    echo "build-deps: $name failed, log in $build.log" >&2
    exit 1
  }
}

# build_package NAME DEBIAN_SOURCE BUILD_FUNCTION
build_package() {
  local name=$1 package=$2 build_function=$3 version stamp start
  if [ "$package" = - ]; then
    version=$(dpkg-query -W -f='${Version}' libgtest-dev)
  else
    version=$(source_version "$package")
    [ -n "$version" ] || { echo "build-deps: no source for $package" >&2; exit 1; }
  fi
  stamp=$(stamp_of "$name" "$version")
  [ -f "$stamp" ] && return 0
  start=$(date +%s)
  echo "build-deps: building $name $version"
  "$build_function" "$package" "$version"
  rm -f "$cache/stamps/$name"-*
  touch "$stamp"
  echo "build-deps: $name done in $(( $(date +%s) - start )) s"
}

# The module uses the lite runtime only: the full library is four fifths of
# the build.
build_protobuf() {
  local source targets=libprotobuf-lite components="libprotobuf-lite protobuf-headers"
  source=$(fetch_source "$1" "$2")
  cmake_build protobuf "$source" -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
    -Dprotobuf_BUILD_LIBPROTOC=OFF -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF \
    -Dprotobuf_INSTALL=ON -Dprotobuf_BUILD_EXAMPLES=OFF
}

build_jsoncpp() {
  local source
  source=$(fetch_source "$1" "$2")
  cmake_build jsoncpp "$source" -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=ON \
    -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF -DCMAKE_INSTALL_INCLUDEDIR=include
}

build_curl() {
  local source
  source=$(fetch_source "$1" "$2")
  cmake_build curl "$source" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
    -DCURL_ENABLE_SSL=OFF -DCURL_USE_SCHANNEL=OFF -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON \
    -DENABLE_MANUAL=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
}

build_httplib() {
  local source
  source=$(fetch_source "$1" "$2")
  install -m 0644 "$source/httplib.h" "$prefix/include/httplib.h"
}

build_googletest() {
  cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_package protobuf protobuf build_protobuf
build_package jsoncpp libjsoncpp build_jsoncpp
build_package curl curl build_curl
build_package httplib cpp-httplib build_httplib
build_package googletest - build_googletest

# Header-only libraries: the host's headers, seen through the prefix so that
# the cross build never searches the host's include folder as a whole.
ln -sfn /usr/include/boost "$prefix/include/boost"
ln -sfn /usr/include/CLI "$prefix/include/CLI"
echo "build-deps: prefix $prefix ready"
