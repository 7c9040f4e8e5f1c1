#!/usr/bin/env bash
# The data server's memory against clients that read nothing (bench/server_memory_probe.py): one
# client flooding pings at the bridge with no sensor (tavolin --headless), then 60 clients that
# read nothing while four simulated devices stream at 1000 Hz (bench_device_path). Prints a table
# with the app's RSS before, at its peak and after, per case.
#   bench/run_server_memory.sh
# With TAVOLIN_BENCH_BIN set, that bench_device_path and the tavolin beside its folder are used.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/prepare.sh
bench=$(bench_binary bench_device_path)
tavolin="$(dirname "$bench")/../tavolin"
port=50513

work=$(mktemp -d)
trap 'kill $app 2>/dev/null || true; rm -rf "$work"' EXIT
wait_for_port() {
  until python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port)).close()" \
      2>/dev/null; do
    kill -0 $app 2>/dev/null || { cat "$work/app.err" >&2; exit 1; }
    sleep 0.2
  done
}

echo "| case | outcome | RSS before MB | peak MB | after MB |"
echo "|---|---|---|---|---|"
"$tavolin" --headless --port $port >/dev/null 2>"$work/app.err" &
app=$!
wait_for_port
sleep 1
python3 bench/server_memory_probe.py ping-flood $port $app
kill $app
wait $app 2>/dev/null || true

"$bench" --port $port --clients 60 --seconds 90 >/dev/null 2>"$work/app.err" &
app=$!
wait_for_port
sleep 3 # the devices connect and are set to 1000 Hz
python3 bench/server_memory_probe.py non-readers $port $app 60
