#!/usr/bin/env bash
# The window's CPU with four simulated devices at 1000 Hz: the devices page with four cards
# painting their numbers and strip charts, against the same devices with no window and with
# cards whose strip charts are hidden.
#   bench/run_window_cpu.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"

scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
TAVOLIN_BUILD_DIR=build-bench scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DTAVOLIN_BUILD_BENCH=ON \
  -DTAVOLIN_BUILD_TESTS=OFF "${launcher[@]}"
build-bench/bench/bench_window_cpu --seconds "$seconds" --no-window
build-bench/bench/bench_window_cpu --seconds "$seconds" --no-charts
build-bench/bench/bench_window_cpu --seconds "$seconds"
