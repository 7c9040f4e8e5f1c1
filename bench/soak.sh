#!/usr/bin/env bash
# Soak: four simulated devices at 1000 Hz through the BLE service, the device links and the data
# server (bench_device_path, the bridge's road without its command line) to eight WebSocket
# clients in another process, for MINUTES. Every 30 s it samples the app process's RSS, CPU,
# threads and open descriptors and the clients' samples received and lost (gaps in the sequence
# numbers), and prints them as a table.
#   bench/soak.sh MINUTES [CLIENTS]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes="${1:?usage: bench/soak.sh MINUTES [CLIENTS]}"
clients="${2:-8}"
interval="${SOAK_INTERVAL:-30}"
port=50512
. bench/prepare.sh
bench=$(bench_binary bench_device_path)
bench_node_clients

work=$(mktemp -d)
trap 'kill $app $listeners 2>/dev/null || true; rm -rf "$work"' EXIT
"$bench" --port $port --clients "$clients" \
  --seconds $((minutes * 60)) >"$work/app.json" 2>"$work/app.err" &
app=$!
sleep 1
node bench/node/soak_clients.js "ws://127.0.0.1:$port/tav" "$clients" "$interval" \
  >"$work/clients.jsonl" &
listeners=$!
until grep -q streaming "$work/app.err"; do
  kill -0 $app 2>/dev/null || { cat "$work/app.err" >&2; exit 1; }
  sleep 0.2
done

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app/stat"; }
field() { node -e "process.stdout.write(String(JSON.parse(process.argv[1])[process.argv[2]] ?? ''))" "$1" "$2"; }

echo "$clients clients, four devices at 1000 Hz, $minutes min, a row every $interval s"
echo "| minute | RSS MB | CPU % of one core | threads | descriptors | samples received | lost | clients closed |"
echo "|---|---|---|---|---|---|---|---|"
last=$(cpu_ticks)
elapsed=0
while sleep "$interval" && kill -0 $app 2>/dev/null; do
  elapsed=$((elapsed + interval))
  now=$(cpu_ticks) || break
  rss=$(awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$app/status")
  threads=$(awk '/^Threads/ { print $2 }' "/proc/$app/status")
  descriptors=$(ls "/proc/$app/fd" | wc -l)
  cpu=$(awk -v d=$((now - last)) -v t="$ticks" -v s="$interval" 'BEGIN { printf "%.1f", d / t / s * 100 }')
  last=$now
  sleep 0.5 # the clients print their line at the same moment
  totals=$(tail -1 "$work/clients.jsonl" 2>/dev/null || echo '{}')
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$(awk -v e=$elapsed 'BEGIN { printf "%.1f", e / 60 }')" \
    "$rss" "$cpu" "$threads" "$descriptors" "$(field "$totals" received)" "$(field "$totals" lost)" \
    "$(field "$totals" closed)"
done
wait $app || true
kill -TERM $listeners 2>/dev/null || true
wait $listeners 2>/dev/null || true
echo "app: $(tail -1 "$work/app.json")"
echo "clients at the end: $(tail -1 "$work/clients.jsonl")"
