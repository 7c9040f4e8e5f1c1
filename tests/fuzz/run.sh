#!/usr/bin/env bash
# Runs every fuzz harness for N executions, one after the other, from its seed corpus and what
# earlier runs found, and prints the executions, the time and the coverage each one reached.
#   tests/fuzz/run.sh N [BUILD_DIR]     (BUILD_DIR defaults to build)
# TAVOLIN_FUZZ_HARNESSES="hex recording_reader" runs only those.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs="${1:?usage: tests/fuzz/run.sh N [BUILD_DIR]}"
build="${2:-build}"
harnesses="$build/tests/fuzz/harnesses"
[ -d "$harnesses" ] || { echo "no harnesses in $harnesses: build the tests first" >&2; exit 1; }
echo "| harness | executions | seconds | executions/s | coverage (edges) | corpus |"
echo "|---|---|---|---|---|---|"
# Inputs of 4 KiB reach everything but the HTTP front's 16 KiB limit and the recording reader's
# 4 KiB lines.
max_len() {
  case "$1" in
    http_request_head) echo 20000 ;;
    recording_reader) echo 12000 ;;
    *) echo 4096 ;;
  esac
}
harnesses_to_run="${TAVOLIN_FUZZ_HARNESSES:-frame_cutter sample_decoding hex ble_messages config_answer http_request_head recording_reader}"
for harness in $harnesses_to_run; do
  found="$build/tests/fuzz/found/$harness"
  mkdir -p "$found"
  log=$(mktemp)
  start=$(date +%s)
  if ! "$harnesses/fuzz_$harness" -runs="$runs" -max_len="$(max_len $harness)" -timeout=10 -print_final_stats=1 \
      "$found" "tests/fuzz/corpus/$harness" >"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "fuzz_$harness failed (its log: $log)" >&2
    exit 1
  fi
  seconds=$(( $(date +%s) - start ))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  corpus=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" | tail -1 | cut -d' ' -f2)
  echo "| $harness | $executions | $seconds | $rate | $edges | $corpus |"
  rm -f "$log"
done
