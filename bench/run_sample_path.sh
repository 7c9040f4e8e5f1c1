#!/usr/bin/env bash
# The sample-path benchmark: the app's data server against two broadcast servers of the ws
# package (plain and tuned), same JSON texts, same rate, same clients (1, 4 and 16), one after
# the other. Stops with an error when a server's first 3000 texts differ from the app's.
#   bench/run_sample_path.sh [RATE] [SECONDS]
# With TAVOLIN_BENCH_BIN set, that build of bench_sample_path runs and nothing is built.
set -euo pipefail
cd "$(dirname "$0")/.."
rate="${1:-8000}"
seconds="${2:-5}"
port=50510
texts=$(mktemp -d)
trap 'rm -rf "$texts"' EXIT

. bench/prepare.sh
bench=$(bench_binary bench_sample_path)
bench_node_clients

field() { node -e "process.stdout.write(String(JSON.parse(process.argv[1])[process.argv[2]]))" "$1" "$2"; }
minimum() { node -e "process.stdout.write(String(Math.min(...JSON.parse(process.argv[1]).received)))" "$1"; }

echo "rate ${rate} samples/s for ${seconds} s"
echo "| clients | server | CPU µs/sample | messages/s delivered | fewest received by a client |"
echo "|---|---|---|---|---|"
for clients in 1 4 16; do
  for server in tavolin ws ws-tuned; do
    case "$server" in
      tavolin) "$bench" --port $port --clients "$clients" --rate "$rate" \
                 --seconds "$seconds" >"$texts/server.json" & ;;
      ws) node bench/node/baseline_server.js $port "$clients" "$rate" "$seconds" plain >"$texts/server.json" & ;;
      ws-tuned) node bench/node/baseline_server.js $port "$clients" "$rate" "$seconds" tuned >"$texts/server.json" & ;;
    esac
    server_pid=$!
    sleep 0.5
    client_out=$(node bench/node/clients.js "ws://127.0.0.1:$port/tav" "$clients" "$seconds" "$texts/$server")
    wait $server_pid
    server_out=$(cat "$texts/server.json")
    if [ "$(wc -l <"$texts/$server")" -lt 3000 ]; then
      echo "FAILED: $server sent fewer than 3000 texts to the first client" >&2
      exit 1
    fi
    if ! cmp -s "$texts/tavolin" "$texts/$server"; then
      echo "FAILED: $server did not send the app's texts ($clients clients); first difference:" >&2
      diff "$texts/tavolin" "$texts/$server" | head -4 >&2
      exit 1
    fi
    cpu=$(field "$server_out" cpuMicrosPerSample)
    fewest=$(minimum "$client_out")
    samples=$(field "$server_out" samples)
    per_second=$(node -e "process.stdout.write(String(Math.round($fewest * $clients / $seconds)))")
    printf '| %s | %s | %.2f | %s | %s of %s |\n' "$clients" "$server" "$cpu" "$per_second" "$fewest" "$samples"
  done
done
echo "The first 3000 texts of every server were byte-identical to the app's."
