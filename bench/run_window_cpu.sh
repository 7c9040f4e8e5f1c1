#!/usr/bin/env bash
# The window's CPU with four simulated devices at 1000 Hz: the devices page with four cards
# painting their numbers and strip charts, against the same devices with no window and with
# cards whose strip charts are hidden.
#   bench/run_window_cpu.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"

. bench/prepare.sh
bench=$(bench_binary bench_window_cpu)
"$bench" --seconds "$seconds" --no-window
"$bench" --seconds "$seconds" --no-charts
"$bench" --seconds "$seconds"
