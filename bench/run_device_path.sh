#!/usr/bin/env bash
# Four simulated devices at 1000 Hz through the device links and the data server to 8 WebSocket
# clients (bench_latency_client, in C): set-up, samples lost, latency, CPU of the app process, the
# event loop's dispatches.
#   bench/run_device_path.sh [SECONDS] [CLIENTS] [BENCH OPTIONS...]
# BENCH OPTIONS go to bench_device_path (--tick-ms T, --batch-ms B, --glib). With TAVOLIN_BENCH_BIN
# set, that build of bench_device_path runs and nothing is built (to compare builds side by side).
# Prints the app's line, then the clients' line.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
clients="${2:-8}"
shift $(($# < 2 ? $# : 2))
port=50511
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. bench/prepare.sh
bench=$(bench_binary bench_device_path)
client="$(dirname "$bench")/bench_latency_client"
"$bench" --port $port --clients "$clients" --seconds "$seconds" --stamps "$work/stamps.json" "$@" \
  >"$work/app.json" &
app=$!
sleep 1
"$client" $port "$clients" "$work/stamps.json" >"$work/clients.json"
wait $app
cat "$work/app.json" "$work/clients.json"
