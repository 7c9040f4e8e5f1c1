#!/usr/bin/env bash
# Runs the app on its real Bluetooth path (Qt Bluetooth's BlueZ D-Bus backend) against the BlueZ
# stand-in, on a private D-Bus system bus: no adapter needed, the machine's Bluetooth untouched.
# Starts the bus, the stand-in and the app, and stops all three when the app ends (Ctrl-C).
#
#   scripts/try-bluez-standin.sh [--devices N] [APP ARGUMENTS...]
#
# Without arguments the app runs in its window, or with no display as the window-less bridge
# connecting every sensor it finds. The script prints how to play faults from another terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
devices=2
if [ "${1:-}" = "--devices" ]; then
  devices="$2"
  shift 2
fi
build="${TAVOLIN_BUILD_DIR:-build}"
if [ ! -x "$build/tavolin" ] || [ ! -x "$build/sim/tavolin-bluez-standin" ]; then
  scripts/install-deps.sh
  scripts/build.sh
fi
if [ $# -eq 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  set -- --headless --connect all
fi

work=$(mktemp -d)
bus=""
standin=""
stop() {
  for pid in $standin $bus; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

dbus-daemon --config-file=sim/bluez_standin/private-bus.conf --nofork \
  --address="unix:path=$work/bus" --print-address=1 >"$work/address" &
bus=$!
for _ in $(seq 100); do [ -s "$work/address" ] && break; sleep 0.1; done
export DBUS_SYSTEM_BUS_ADDRESS
DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/address")
# Qt asks bluetoothd for its version otherwise; this is its own switch to the D-Bus backend.
export BLUETOOTH_FORCE_DBUS_LE_VERSION=5.66

"$build/sim/tavolin-bluez-standin" --devices "$devices" >"$work/standin.out" &
standin=$!
for _ in $(seq 100); do grep -q ready "$work/standin.out" 2>/dev/null && break; sleep 0.1; done

cat <<INFO
Private system bus: $DBUS_SYSTEM_BUS_ADDRESS (stand-in with $devices sensors).
Faults, from another terminal with that address in DBUS_SYSTEM_BUS_ADDRESS:
  dbus-send --system --print-reply --dest=org.bluez /org/tavolin/standin \\
    org.tavolin.BlueZStandIn1.Drop string:"Tavolin Blue 01"
  (also Vanish and Return, SetConnectFailures string:NAME int32:N, SetPowered boolean:false,
  Inspect)
INFO
"$build/tavolin" "$@"
