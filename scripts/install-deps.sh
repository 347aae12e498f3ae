#!/usr/bin/env bash
# Installs the Debian packages and npm modules that building, running and testing need.
# Safe to run again: apt-get skips what is there, npm ci restores the locked tree.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config ninja-build clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libepoxy-dev webkit2gtk-driver
  libbrotli-dev libssl-dev libcurl4-openssl-dev libzip-dev libsodium-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  minisign openssl zip unzip python3 python3-pyatspi at-spi2-core dbus dbus-x11
  xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core openbox
  chromium  # the memory benchmark's reference window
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
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || ! npm ls --silent >/dev/null 2>&1; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
