#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite through CTest.
# TAVOLIN_SANITIZE=address,undefined builds and tests under those sanitizers (in build-sanitize).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${TAVOLIN_SANITIZE:-}" ]; then
  export TAVOLIN_BUILD_DIR=build-sanitize
  # Findings stop the test (the build makes them fatal too) and show where they were made.
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
  build_options=(-DTAVOLIN_SANITIZE="$TAVOLIN_SANITIZE")
  # This build has no fuzz harnesses, VM test or benchmarks: no clang, qemu or Google Benchmark.
  needs=()
else
  # The benchmarks are built too, so that a change that breaks one is seen here.
  build_options=(-DTAVOLIN_BUILD_BENCH=ON)
  needs=(TAVOLIN_WITH_FUZZ=1 TAVOLIN_WITH_BENCH=1 TAVOLIN_WITH_VM=1)
fi
env "${needs[@]}" TAVOLIN_WITH_NODE=1 TAVOLIN_WITH_BROWSER=1 scripts/install-deps.sh

# playwright-core, at the version the lockfile names, for the end-to-end test of the live view.
# Without it that test is skipped, so a failure here is told and the suite runs on.
echo "Installing playwright-core with npm into tests/e2e/node_modules"
if ! npm_output=$(cd tests/e2e && npm ci --prefer-offline --no-audit --no-fund 2>&1); then
  echo "scripts/test.sh: npm could not install playwright-core, so the end-to-end" >&2
  echo "test e2e_live_view will be skipped. Is the npm registry reachable?" >&2
  echo "Behind a proxy: npm config set proxy URL; one that signs with its own certificate:" >&2
  echo "npm config set cafile ITS_CERTIFICATE.pem. npm said:" >&2
  printf '%s\n' "$npm_output" | head -n 4 | sed 's/^/  /' >&2
fi

scripts/build.sh "${build_options[@]}"
cd "${TAVOLIN_BUILD_DIR:-build}"
ctest --output-on-failure -j2 --timeout 300
