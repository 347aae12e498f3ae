#!/usr/bin/env bash
# Every test: unit and end-to-end tests (GCC build driven through WebKitWebDriver), then the unit
# tests under AddressSanitizer/UBSan and short fuzz runs (Clang build), the Windows cross build
# with its tests under Wine (scripts/test-windows.sh), then the Debian package. Exits non-zero if
# anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
failed=()

echo "== format: clang-format over host/"
git ls-files -z 'host/*.cpp' 'host/*.hpp' 'host/*.h' | xargs -0 clang-format --dry-run --Werror ||
  failed+=("format")

# The e2e build talks only to loopback servers that the rig runs: the reporting service on 48443 and
# the update server on 48444, whose archives are signed with a key made here for this build tree.
keys=$root/build/test/e2e-keys
mkdir -p "$keys"
if [ ! -s "$keys/minisign.key" ] || [ ! -s "$keys/minisign.pub" ]; then
  rm -f "$keys/minisign.key" "$keys/minisign.pub"
  minisign -G -W -p "$keys/minisign.pub" -s "$keys/minisign.key" >/dev/null
fi
public_key=$(base64 -w0 "$keys/minisign.pub")

echo "== build/test: GCC, unit + end-to-end"
cmake -S . -B build/test -G Ninja \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug \
  -DRAVELIN_WERROR=ON -DRAVELIN_AUTOMATION=ON \
  -DRAVELIN_REPORTING_HOST=127.0.0.1:48443 \
  -DRAVELIN_UPDATE_ENDPOINTS=https://127.0.0.1:48444/zelk-native/latest.json \
  "-DRAVELIN_UPDATE_PUBLIC_KEY=$public_key" \
  "-DRAVELIN_E2E_MINISIGN_SECRET_KEY=$keys/minisign.key"
cmake --build build/test -j "$jobs"
# Each e2e case starts its own Xvfb and session bus; nothing here needs a display.
ctest --test-dir build/test --output-on-failure -j2 || failed+=("build/test")

echo "== build/fuzz: Clang, AddressSanitizer + UBSan, fuzzers"
cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRAVELIN_SANITIZE=ON -DRAVELIN_FUZZ=ON -DRAVELIN_GUI=OFF -DRAVELIN_WERROR=ON
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz --output-on-failure -j2 || failed+=("build/fuzz")

echo "== build/windows: MinGW-w64 cross build, unit tests and the window layer under Wine"
RAVELIN_SKIP_INSTALL=1 bash scripts/test-windows.sh || failed+=("build/windows")

echo "== build/package: the Debian package, unpacked and started under Xvfb"
bash scripts/test-package.sh || failed+=("build/package")

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "all tests passed"
