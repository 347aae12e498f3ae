#!/usr/bin/env bash
# Installs the Debian packages and npm modules that building, running and testing need.
# Safe to run again: apt-get skips what is there, npm ci restores the locked tree.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config ninja-build clang libclang-rt-14-dev clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libepoxy-dev webkit2gtk-driver
  libbrotli-dev libssl-dev libcurl4-openssl-dev libzip-dev libsodium-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  minisign openssl zip unzip python3 python3-pyatspi at-spi2-core dbus dbus-x11
  xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core openbox
  librsvg2-bin dpkg-dev file lintian desktop-file-utils appstream python3-gi gir1.2-gtk-3.0
  # Chromium, the engine of the Windows web view: the pages' cases (through chromedriver) and the
  # Windows program's live engine under Wine (driven over its debugging pipe).
  chromium chromium-driver
  # The Windows cross build and its tests under Wine (scripts/test-windows.sh); the libraries are
  # built from Debian's source packages (scripts/build-windows-deps.sh).
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  libz-mingw-w64-dev googletest dpkg-dev autoconf automake libtool wine wine64 icoutils python3-pefile
  # Wine's NTLM provider asks ntlm_auth for logon tokens (the update client's proxy logon test).
  winbind
  # The Windows Installer package (scripts/make-msi.sh) and its signature.
  wixl msitools osslsigncode
)
# A machine that already has Node.js with npm (from any Debian source) keeps it.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Source packages: the Windows libraries are cross-built from them. Debian's images list binary
# packages only; the same archives with deb-src are added once.
if ! apt-get source --print-uris -qq libsodium >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    "${sudo_cmd[@]}" sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$f"
  done
  if [ -f /etc/apt/sources.list ] && ! grep -q '^deb-src' /etc/apt/sources.list; then
    sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/ravelin-deb-src.list >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get update -qq
fi
# The WebView2 SDK for the Windows build is a NuGet package, restored by the .NET SDK's client when a
# Windows build folder is configured (host/cmake/WebView2Sdk.cmake). Debian has no .NET SDK package;
# our machines carry it. Say so early rather than at the configure.
if ! command -v dotnet >/dev/null 2>&1; then
  echo "note: the .NET SDK (dotnet) is not on PATH; the Windows build cannot restore the WebView2 SDK" >&2
fi
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || ! npm ls --silent >/dev/null 2>&1; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
