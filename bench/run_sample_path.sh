#!/usr/bin/env bash
# The sample-path benchmark: the app's data server against a baseline broadcast server of the
# ws package, same JSON texts, same rate, same clients (1, 4 and 16), one after the other.
#   bench/run_sample_path.sh [RATE] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rate="${1:-8000}"
seconds="${2:-5}"
port=50510

TAVOLIN_WITH_NODE=1 scripts/install-deps.sh
TAVOLIN_BUILD_DIR=build-bench scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DTAVOLIN_BUILD_BENCH=ON \
  -DTAVOLIN_BUILD_TESTS=OFF
(cd bench/node && npm install --silent --no-audit --no-fund >/dev/null)

field() { node -e "process.stdout.write(String(JSON.parse(process.argv[1])[process.argv[2]]))" "$1" "$2"; }
minimum() { node -e "process.stdout.write(String(Math.min(...JSON.parse(process.argv[1]).received)))" "$1"; }

echo "rate ${rate} samples/s for ${seconds} s"
echo "| clients | server | CPU µs/sample | messages/s delivered | fewest received by a client |"
echo "|---|---|---|---|---|"
for clients in 1 4 16; do
  for server in tavolin ws; do
    if [ "$server" = tavolin ]; then
      build-bench/bench/bench_sample_path --port $port --clients "$clients" --rate "$rate" --seconds "$seconds" >/tmp/tav_bench_server.json &
    else
      node bench/node/baseline_server.js $port "$clients" "$rate" "$seconds" >/tmp/tav_bench_server.json &
    fi
    server_pid=$!
    sleep 0.5
    client_out=$(node bench/node/clients.js "ws://127.0.0.1:$port/tav" "$clients" "$seconds")
    wait $server_pid
    server_out=$(cat /tmp/tav_bench_server.json)
    cpu=$(field "$server_out" cpuMicrosPerSample)
    fewest=$(minimum "$client_out")
    samples=$(field "$server_out" samples)
    per_second=$(node -e "process.stdout.write(String(Math.round($fewest * $clients / $seconds)))")
    printf '| %s | %s | %.2f | %s | %s of %s |\n' "$clients" "$server" "$cpu" "$per_second" "$fewest" "$samples"
  done
done
