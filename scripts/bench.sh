#!/usr/bin/env bash
# Benchmarks that print figures: page serving against a bare Brotli decode, and the update pipeline
# (download over loopback HTTPS, signature check, unpacking) on a 100 MB signed archive; then the
# memory of the whole process tree with the start page shown, against a Chromium app window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The memory comparison's reference window; only the benchmark needs it.
if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q 'ok installed'; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends chromium
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVELIN_GUI=OFF >/dev/null
cmake --build build/bench --target serve_bench update_pipeline_bench

build/bench/host/tests/serve_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
build/bench/host/tests/update_pipeline_bench

cmake -S . -B build/bench-gui -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench-gui --target ravelin
python3 host/tests/bench/window_memory.py --program build/bench-gui/host/ravelin --pages src --runs 5 2>/dev/null |
  grep -v -e '^dbus-daemon' -e 'Spi' -e '^\[' -e '^$'
