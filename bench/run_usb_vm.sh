#!/usr/bin/env bash
# The USB path on the real Linux USB stack, in the VM of scripts/vm/run.sh: plug-in and replug to
# the first sample at a WebSocket client, and the rates one and two sensors sustain without a gap
# (bench_usb_vm says how).
#   bench/run_usb_vm.sh [PLUGS] [SECONDS]
# With TAVOLIN_BENCH_BIN set, that build of bench_usb_vm runs and nothing is built. Prints the
# benchmark's JSON lines, then the VM's wall-clock and CPU time as the host counted them.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/prepare.sh
bench=$(realpath "$(bench_binary bench_usb_vm)")
TAVOLIN_WITH_VM=1 scripts/install-deps.sh >&2
share=$(mktemp -d)
trap 'rm -rf "$share"' EXIT
TIMEFORMAT='{"vm_wall_s": %R, "vm_user_s": %U, "vm_sys_s": %S}'
time scripts/vm/run.sh --share "$share" "$bench" --plugs "${1:-5}" --seconds "${2:-10}"
