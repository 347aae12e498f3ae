#!/usr/bin/env bash
# The Windows program, as far as this Linux machine can take it: cross-builds everything with MinGW-w64
# (warnings are errors), runs the whole core unit-test suite under Wine, inspects ravelin.exe from
# Linux (subsystem, imports, version block, icon group, manifest), runs its window layer under
# Xvfb + Wine, runs it against a real engine through the live WebView2 runtime (the start page's
# screenshot lands in artifacts/), and makes, inspects and installs the Windows Installer package;
# one Release build serves all of it. Exits non-zero if anything failed. Everything lives in build/windows; the cross-built
# libraries are cached there.
#
#   bash scripts/test-windows.sh            (RAVELIN_SKIP_INSTALL=1 skips scripts/install-deps.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s)

[ -n "${RAVELIN_SKIP_INSTALL:-}" ] || bash scripts/install-deps.sh

out=$root/build/windows
jobs=$(nproc 2>/dev/null || echo 2)
cross=$out/cross
wine_prefix=$out/wine-prefix
failed=()
passed=()

step() { echo "== windows: $*"; }
check() { # check NAME COMMAND...: runs one check and records the outcome
  local name=$1
  shift
  if "$@"; then passed+=("$name"); else failed+=("$name"); echo "FAILED: $name" >&2; fi
}

step "libraries (cached in $out/deps)"
deps=$(bash scripts/build-windows-deps.sh "$out/deps" | tail -n1)

step "native page packer (a build-time tool)"
cmake -S . -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DRAVELIN_GUI=OFF -DRAVELIN_TESTS=OFF -DRAVELIN_WERROR=ON >/dev/null
cmake --build "$out/native" --target ravelin_pack_pages -j "$jobs"

# The program icon set is committed under host/resources/icons; a tree without it gets plain
# stand-ins so that the build and the checks below still run.
icon_dir=$root/host/resources/icons
if [ ! -f "$icon_dir/ravelin-256.png" ]; then
  icon_dir=$out/icons
  mkdir -p "$icon_dir"
  for size in 16 24 32 48 64 256; do
    [ -f "$icon_dir/ravelin-$size.png" ] ||
      convert -size "${size}x$size" xc:'rgb(228,38,24)' -strip "PNG32:$icon_dir/ravelin-$size.png"
  done
  echo "note: host/resources/icons has no icon set; using stand-ins from $icon_dir"
fi

step "cross build (x86_64-w64-mingw32, -Werror)"
cmake -S . -B "$cross" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/host/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DRAVELIN_WERROR=ON \
  -DRAVELIN_WINDOWS_DEPS="$deps" \
  -DRAVELIN_WINE_PREFIX="$wine_prefix" \
  -DRAVELIN_PACK_PAGES_EXECUTABLE="$out/native/host/ravelin_pack_pages" \
  -DRAVELIN_ICON_DIR="$icon_dir" >/dev/null
cmake --build "$cross" -j "$jobs"

step "Wine prefix"
# Made once per build folder, before tests start in parallel.
scripts/wine-run.sh "$wine_prefix" cmd /c exit 0 >/dev/null 2>&1 || true
[ -f "$wine_prefix/system.reg" ] || { echo "the Wine prefix could not be made" >&2; exit 1; }

# A Wine server remembers the X display of its desktop: each phase below starts with its own.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
stop_wine() { WINEPREFIX=$wine_prefix "$wineserver" -k >/dev/null 2>&1 || true; }
stop_wine

step "core unit tests under Wine"
# Wine needs an X server for windows (the window layer's tests make real ones); a screen larger
# than the main window, which Windows would otherwise shrink to fit.
t0=$(date +%s)
# The HTTP client's tests need the loopback servers, their CA trusted in this prefix only. A suite is
# run once more only when its output shows Wine's own fault ("wine client error") and no failed
# assertion, and each repeat is reported (ctest_wine_repeats.sh).
check "unit tests under Wine" xvfb-run -a -s "-screen 0 2560x1600x24" \
  bash host/tests/tools/with_test_servers.sh scripts/wine-run.sh "$wine_prefix" "$cross/host/tests/trust_test_ca.exe" -- \
  bash host/tests/tools/ctest_wine_repeats.sh --test-dir "$cross" -L unit -j "$jobs" --output-on-failure --timeout 300
stop_wine
echo "unit tests took $(($(date +%s) - t0)) s"

step "ravelin.exe inspected from Linux"
check "ravelin.exe identity" /usr/bin/python3 host/tests/tools/inspect_windows_exe.py "$cross/host/ravelin.exe" \
  --version "$(sed -n 's/^RAVELIN_VERSION:STRING=//p' "$cross/CMakeCache.txt")" \
  --icon-dir "$icon_dir"

step "window layer under Xvfb + Wine"
check "window layer under Xvfb + Wine" bash host/tests/tools/windows_gui_tests.sh "$cross" "$wine_prefix"

step "one running copy per session, under Xvfb + Wine"
check "one running copy under Xvfb + Wine" bash host/tests/tools/windows_instance_test.sh "$cross" "$wine_prefix"

step "ravelin.exe without a WebView2 Runtime, under Xvfb + Wine"
check "ravelin.exe reports the missing WebView2 Runtime" bash host/tests/tools/webview2_exe_test.sh "$cross" "$wine_prefix"

# The shipped program against a real engine: Debian's Chromium behind the live WebView2Loader.dll, in a
# throw-away prefix copied from a clean one that this build folder keeps for it.
step "ravelin.exe against a real engine (the live runtime), under Xvfb + Wine"
t0=$(date +%s)
live_template=$out/live-prefix-template
[ -f "$live_template/system.reg" ] || scripts/wine-run.sh "$live_template" cmd /c exit 0 >/dev/null 2>&1 || true
check "ravelin.exe against the live runtime" bash host/tests/live/live_tier.sh "$cross" "$live_template" "$root/artifacts"
WINEPREFIX=$live_template "$wineserver" -k >/dev/null 2>&1 || true
echo "live tier took $(($(date +%s) - t0)) s"

step "the Windows Installer package: tables, signatures, install, upgrade, uninstall under Wine"
check "Windows Installer package" bash host/tests/tools/msi_tests.sh "$cross"

# Last: it re-links the program for two release versions (and sets the shipped ones back afterwards).
step "releases: make-release.sh, and an update from one release to the next under Xvfb + Wine"
t0=$(date +%s)
check "releases and the update under Wine" bash host/tests/tools/release_tests.sh "$cross" "$out/release-tests"
echo "release tests took $(($(date +%s) - t0)) s"

# Leave no Wine server behind.
stop_wine

elapsed=$(($(date +%s) - started))
if ((${#failed[@]})); then
  echo "windows: FAILED (${failed[*]}); passed: ${passed[*]:-none}; ${elapsed} s" >&2
  exit 1
fi
echo "windows: all passed (${passed[*]}); ${elapsed} s"
