#!/usr/bin/env bash
# Cross-builds the libraries that the Windows program links statically, from Debian's source packages:
# libsodium, libzip (over Debian's MinGW zlib), Brotli, libcurl's URL parser (the core normalises
# update addresses with it on every system; no protocol, TLS or network part of curl is built) and
# GoogleTest/GoogleMock from /usr/src/googletest;
# nlohmann-json is Debian's header copy. Only the libraries are built, no tools, docs or tests of theirs.
#
#   scripts/build-windows-deps.sh [PREFIX]      (default: build/windows/deps)
#
# The result is cached: a library is rebuilt only when it is missing or its Debian source version
# differs from the one it was built from. Prints the prefix on the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=${1:-$root/build/windows/deps}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
prefix=$deps/prefix
sources=$deps/src
mkdir -p "$prefix/include" "$prefix/lib" "$sources"

host=x86_64-w64-mingw32
toolchain=$root/host/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc 2>/dev/null || echo 2)
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix
cflags="-O2 -g0"

log() { echo "windows deps: $*" >&2; }

# quiet NAME COMMAND...: the command's output goes to NAME.log; shown only when it fails.
quiet() {
  local name=$1
  shift
  if ! "$@" >>"$deps/$name.log" 2>&1; then
    tail -n 40 "$deps/$name.log" >&2
    log "$name failed; the whole output is in $deps/$name.log"
    return 1
  fi
}

# The newest source version that the package lists know (what `apt-get source` fetches), without
# fetching anything.
wanted_version() {
  local best="" v
  for v in $(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p'); do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  echo "$best"
}

stamp_of() { cat "$deps/$1.stamp" 2>/dev/null || true; }

# Unpacks the Debian source of $1 (patches applied) into $sources and prints its folder. The newest
# source comes first; when its pool cannot be reached (a security mirror without sources), the
# release's own version is used.
fetch_source() {
  local pkg=$1 work=$sources/$1
  rm -f "$deps/$pkg.log"
  rm -rf "$work"
  mkdir -p "$work"
  if ! (cd "$work" && apt-get source -qq "$pkg" >/dev/null 2>&1); then
    rm -rf "$work"
    mkdir -p "$work"
    local suite
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    log "newest $pkg source not reachable, using $pkg/$suite"
    (cd "$work" && apt-get source -qq "$pkg/$suite" >/dev/null 2>&1) ||
      { log "apt-get source $pkg failed (deb-src enabled? run scripts/install-deps.sh)"; return 1; }
  fi
  local dir
  dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
  [ -n "$dir" ] || { log "no unpacked source for $pkg"; return 1; }
  echo "$dir"
}

source_version() { (cd "$1" && dpkg-parsechangelog -S Version); }

# needs_build PKG: true when the library must be (re)built.
needs_build() {
  local pkg=$1 marker=$2 want have
  have=$(stamp_of "$pkg")
  [ -n "$have" ] && [ -e "$prefix/$marker" ] || return 0
  want=$(wanted_version "$pkg")
  # Without package lists (offline), the cached build stands.
  [ -z "$want" ] && return 1
  [ "${have%% *}" != "$want" ]
}

build_sodium() {
  needs_build libsodium lib/libsodium.a || return 0
  local want dir
  want=$(wanted_version libsodium)
  dir=$(fetch_source libsodium)
  log "libsodium $(source_version "$dir")"
  (
    cd "$dir"
    # Debian's source carries configure.ac only.
    [ -x configure ] || quiet libsodium autoreconf -fi
    quiet libsodium ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --disable-dependency-tracking --disable-ssp CFLAGS="$cflags"
    quiet libsodium make -C src/libsodium -j"$jobs" install
  )
  echo "${want:-$(source_version "$dir")} built=$(source_version "$dir")" >"$deps/libsodium.stamp"
}

build_zip() {
  needs_build libzip lib/libzip.a || return 0
  local want dir
  want=$(wanted_version libzip)
  dir=$(fetch_source libzip)
  log "libzip $(source_version "$dir") with zlib from libz-mingw-w64-dev"
  quiet libzip cmake -Wno-dev -S "$dir" -B "$dir/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$cflags -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$prefix"  \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DZLIB_INCLUDE_DIR=/usr/$host/include -DZLIB_LIBRARY=/usr/$host/lib/libz.a
  quiet libzip cmake --build "$dir/_build" -j "$jobs"
  quiet libzip cmake --install "$dir/_build"
  echo "${want:-$(source_version "$dir")} built=$(source_version "$dir")" >"$deps/libzip.stamp"
}

# Brotli's own build makes shared and static copies of everything; three archives of its C files are
# all we need (the encoder only for the tests that pack page tables).
build_brotli() {
  needs_build brotli lib/libbrotlidec.a || return 0
  local want dir
  want=$(wanted_version brotli)
  dir=$(fetch_source brotli)
  log "brotli $(source_version "$dir")"
  (
    cd "$dir"
    rm -rf _build && mkdir -p _build
    for part in common dec enc; do
      mkdir -p "_build/$part"
      printf '%s\n' c/$part/*.c |
        xargs -P "$jobs" -I{} sh -c '$0 '"$cflags"' -DNDEBUG -Ic/include -c "$1" -o "_build/'"$part"'/$(basename "$1" .c).o"' "$CC" {}
      rm -f "$prefix/lib/libbrotli$part.a"
      $AR rcs "$prefix/lib/libbrotli$part.a" _build/$part/*.o
    done
    rm -rf "$prefix/include/brotli"
    cp -r c/include/brotli "$prefix/include/"
  )
  echo "${want:-$(source_version "$dir")} built=$(source_version "$dir")" >"$deps/brotli.stamp"
}

# Only curl's URL interface is used; every protocol and optional library is left out.
build_curl() {
  needs_build curl lib/libcurl.a || return 0
  local want dir
  want=$(wanted_version curl)
  dir=$(fetch_source curl)
  log "curl $(source_version "$dir") (URL parser only)"
  (
    cd "$dir"
    [ -x configure ] || quiet curl autoreconf -fi
    quiet curl ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --disable-dependency-tracking CFLAGS="$cflags" \
      --without-ssl --without-zlib --without-brotli --without-zstd --without-libpsl --without-libidn2 \
      --without-nghttp2 --without-ngtcp2 --without-nghttp3 --without-librtmp --without-libssh2 \
      --without-libgsasl --without-winidn --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
      --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
      --disable-gopher --disable-mqtt --disable-ftp --disable-file --disable-manual --disable-ntlm \
      --disable-ntlm-wb --disable-cookies --disable-doh --disable-proxy --disable-netrc \
      --disable-alt-svc --disable-hsts --disable-mime --disable-verbose
    quiet curl make -C lib -j"$jobs"
    quiet curl make -C lib install
    quiet curl make -C include install
  )
  echo "${want:-$(source_version "$dir")} built=$(source_version "$dir")" >"$deps/curl.stamp"
}

build_googletest() {
  local src=/usr/src/googletest have want
  want=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)
  have=$(stamp_of googletest)
  [ "${have%% *}" = "$want" ] && [ -e "$prefix/lib/libgmock.a" ] && return 0
  log "googletest $want"
  rm -rf "$sources/googletest-build"
  quiet googletest cmake -S "$src" -B "$sources/googletest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"  \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  quiet googletest cmake --build "$sources/googletest-build" -j "$jobs"
  quiet googletest cmake --install "$sources/googletest-build"
  echo "$want" >"$deps/googletest.stamp"
}

build_json() {
  local want have
  want=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev 2>/dev/null || echo unknown)
  have=$(stamp_of nlohmann-json)
  [ "$have" = "$want" ] && [ -e "$prefix/include/nlohmann/json.hpp" ] && return 0
  rm -rf "$prefix/include/nlohmann"
  cp -r /usr/include/nlohmann "$prefix/include/"
  echo "$want" >"$deps/nlohmann-json.stamp"
}

build_json
build_brotli
build_sodium
build_zip
build_curl
build_googletest
echo "$prefix"
