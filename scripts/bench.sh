#!/usr/bin/env bash
# Benchmarks that print figures: page serving against a bare Brotli decode, and the update pipeline
# (download over loopback HTTPS, signature check, unpacking) on a 100 MB signed archive.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVELIN_GUI=OFF >/dev/null
cmake --build build/bench --target serve_bench update_pipeline_bench

build/bench/host/tests/serve_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
build/bench/host/tests/update_pipeline_bench
