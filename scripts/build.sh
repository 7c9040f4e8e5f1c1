#!/usr/bin/env bash
# Configures and builds into ./build (or $TAVOLIN_BUILD_DIR). Extra arguments go to CMake.
# TAVOLIN_TARGETS="a b" builds only those targets (and what they need), everything otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${TAVOLIN_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
read -r -a targets <<<"${TAVOLIN_TARGETS:-all}"
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"
