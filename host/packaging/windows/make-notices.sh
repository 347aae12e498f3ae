#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES.txt of the Windows package to standard output: the copyright and license
# texts of everything ravelin.exe carries (the libraries it links statically, Bootstrap in its pages)
# and of WebView2Loader.dll beside it. The libraries are built from Debian's source packages, whose
# copyright files the matching Debian packages install.
#   host/packaging/windows/make-notices.sh CROSS_BUILD_DIR
set -euo pipefail
build_dir=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)

section() { # section TITLE FILE
  [ -f "$2" ] || {
    echo "make-notices: $2 is missing (notices for $1)" >&2
    exit 1
  }
  printf '\n%s\n%s\n%s\n\n' "================================================================================" "$1" \
    "================================================================================"
  cat "$2"
}

cat <<'TEXT'
Ravelin - third-party notices

Ravelin is proprietary software of MERVAK. All rights reserved.

ravelin.exe contains the following software, each under the license given in its section below:
libsodium, libzip, zlib, Brotli, the URL parser of curl, JSON for Modern C++ (nlohmann-json),
Bootstrap (in the embedded pages), and the MinGW-w64 runtime with the GCC runtime libraries.
WebView2Loader.dll is Microsoft's, from the Microsoft.Web.WebView2 package, under its license below.
TEXT
section "libsodium" /usr/share/doc/libsodium-dev/copyright
section "libzip" /usr/share/doc/libzip-dev/copyright
section "zlib" /usr/share/doc/libz-mingw-w64-dev/copyright
section "Brotli" /usr/share/doc/libbrotli-dev/copyright
section "curl (URL parser)" /usr/share/doc/libcurl4-openssl-dev/copyright
section "JSON for Modern C++" /usr/share/doc/nlohmann-json3-dev/copyright
section "Bootstrap (the embedded pages; THIRD_PARTY_NOTICES.md)" "$root/THIRD_PARTY_NOTICES.md"
section "MinGW-w64 runtime" /usr/share/doc/mingw-w64-x86-64-dev/copyright
section "GCC runtime libraries" /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
licenses=("$build_dir"/nuget/microsoft.web.webview2/*/LICENSE.txt)
section "Microsoft Edge WebView2 (WebView2Loader.dll)" "${licenses[-1]}"
section "Microsoft Edge WebView2: notices" "${licenses[-1]%/*}/NOTICE.txt"
