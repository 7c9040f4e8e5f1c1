#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavolin App.
#
# With no arguments it picks what works out of the box:
#   - a Tavolin sensor on USB (or TAVOLIN_REAL=1): the real devices, otherwise the simulated
#     ones (--demo);
#   - no display: the window-less bridge, connected to every device it finds
#     (--headless --connect all).
# Any arguments are passed to the application as they are (see build/tavolin --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The program, its window and the simulated devices: what the package installs, no tests.
TAVOLIN_TARGETS="tavolin tavolin_window tavolin_sim_hidapi tavolin_sim_usb" scripts/build.sh

if [ $# -gt 0 ]; then
  exec ./build/tavolin "$@"
fi

tavolin_on_usb() {
  for device in /sys/bus/usb/devices/*; do
    [ -f "$device/idVendor" ] || continue
    if [ "$(cat "$device/idVendor")" = 04d9 ] && [ "$(cat "$device/idProduct")" = b564 ]; then
      return 0
    fi
  done
  return 1
}

args=()
if [ "${TAVOLIN_REAL:-0}" != 1 ] && ! tavolin_on_usb; then
  echo "No Tavolin sensor on USB: starting with simulated devices (TAVOLIN_REAL=1 for real ones)."
  args+=(--demo)
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running the bridge without a window."
  args+=(--headless --connect all)
fi
exec ./build/tavolin "${args[@]}"
