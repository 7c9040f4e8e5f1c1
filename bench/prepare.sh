# Sourced by the bench/run_*.sh scripts and bench/soak.sh from the repository's root.
#
# bench_binary NAME: prints the path of benchmark NAME. With TAVOLIN_BENCH_BIN set, that file
# (another build, run side by side) and nothing is built; otherwise installs what is missing and
# builds the benchmarks in Release in build-bench/, through ccache when it is there.
# bench_node_clients: installs the node clients' packages once.

bench_binary() {
  if [ -n "${TAVOLIN_BENCH_BIN:-}" ]; then
    echo "$TAVOLIN_BENCH_BIN"
    return
  fi
  local launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$PWD"
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  TAVOLIN_WITH_NODE=1 TAVOLIN_WITH_BENCH=1 scripts/install-deps.sh >&2
  TAVOLIN_BUILD_DIR=build-bench scripts/build.sh -DCMAKE_BUILD_TYPE=Release \
    -DTAVOLIN_BUILD_BENCH=ON -DTAVOLIN_BUILD_TESTS=OFF "${launcher[@]}" >&2
  echo "build-bench/bench/$1"
}

bench_node_clients() {
  [ -d bench/node/node_modules ] ||
    (cd bench/node && npm install --silent --no-audit --no-fund >/dev/null)
}
