#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite through CTest.
# TAVOLIN_SANITIZE=address,undefined builds and tests under those sanitizers (in build-sanitize).
set -euo pipefail
cd "$(dirname "$0")/.."
TAVOLIN_WITH_NODE=1 TAVOLIN_WITH_BROWSER=1 TAVOLIN_WITH_VM=1 scripts/install-deps.sh
(cd tests/e2e && npm install --silent --no-audit --no-fund >/dev/null)
if [ -n "${TAVOLIN_SANITIZE:-}" ]; then
  export TAVOLIN_BUILD_DIR=build-sanitize
  # Findings stop the test (the build makes them fatal too) and show where they were made.
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
  scripts/build.sh -DTAVOLIN_SANITIZE="$TAVOLIN_SANITIZE"
else
  # The benchmarks are built too, so that a change that breaks one is seen here.
  scripts/build.sh -DTAVOLIN_BUILD_BENCH=ON
fi
cd "${TAVOLIN_BUILD_DIR:-build}"
ctest --output-on-failure -j2 --timeout 300
