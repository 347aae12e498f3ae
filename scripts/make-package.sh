#!/usr/bin/env bash
# Builds the Debian package build/package/ravelin_<version>_amd64.deb: a Release build with Debian's
# hardening flags, laid out by the install rules and packed by CPack. Extra arguments go to the CMake
# configure step (for example -DRAVELIN_VERSION=… or -DRAVELIN_RELEASE_DATE=…). Prints the package's
# path as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/package

bash scripts/install-deps.sh

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
# No -Werror here: a package build should not break on a new compiler's warning; CI builds catch them.
# No self-update: apt updates the package, and the updater's installer is a Windows one.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVELIN_TESTS=OFF -DRAVELIN_GUI=ON \
  -DRAVELIN_AUTOMATION=OFF -DRAVELIN_UPDATER_ACTIVE=OFF \
  "-DCMAKE_C_FLAGS=$cppflags $(dpkg-buildflags --get CFLAGS)" \
  "-DCMAKE_CXX_FLAGS=$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
  "$@" >/dev/null
# Progress and compiler messages go to stderr: stdout carries only the package's path.
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >&2

rm -f "$build"/ravelin_*.deb
if ! (cd "$build" && cpack -G DEB) >"$build/cpack.log" 2>&1; then
  cat "$build/cpack.log" >&2
  echo "cpack failed" >&2
  exit 1
fi
debs=("$build"/ravelin_*_amd64.deb)
[ -f "${debs[0]}" ] || { echo "cpack made no ravelin_*_amd64.deb" >&2; exit 1; }
echo "${debs[0]}"
