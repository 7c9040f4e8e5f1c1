#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite through CTest.
# TAVOLIN_SANITIZE=address,undefined builds and tests under those sanitizers (in build-sanitize).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ -n "${TAVOLIN_SANITIZE:-}" ]; then
  export TAVOLIN_BUILD_DIR=build-sanitize
  scripts/build.sh -DTAVOLIN_SANITIZE="$TAVOLIN_SANITIZE"
else
  scripts/build.sh
fi
cd "${TAVOLIN_BUILD_DIR:-build}"
ctest --output-on-failure -j2 --timeout 300
