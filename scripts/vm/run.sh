#!/usr/bin/env bash
# Runs one command as root in a virtual machine with the real Linux USB stack: Debian's own
# kernel under qemu's software emulation, the host's root shared read-only (so the command sees
# this machine's programs, libraries and build tree at their own paths) with fresh /dev, /sys,
# /proc, /tmp and /run, configfs for USB gadgets, and dummy_hcd with two USB device controllers
# whose gadgets the kernel's own host side (usbcore, usbhid, hidraw) enumerates.
#
#   scripts/vm/run.sh [--share DIR] [--] COMMAND [ARGUMENT...]
#
# DIR (created when missing; a new temporary folder by default) is writable in the VM at the
# same path; the command runs in the current folder with TAVOLIN_VM_SHARE=DIR. Exits with the
# command's status; 77 when qemu is missing, 125 when the VM did not run the command to its end.
# TAVOLIN_VM_TIMEOUT (seconds, default 900) bounds the whole run; TAVOLIN_VM_MEMORY (default
# 128M) is the guest's memory. The environment's PATH, LANG, LC_*, QT_*, TAVOLIN_* and TAVSIM_*
# reach the command.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

share=""
if [ "${1:-}" = --share ]; then
  share="$2"
  shift 2
fi
[ "${1:-}" = -- ] && shift
if [ $# -eq 0 ]; then
  echo "usage: $0 [--share DIR] [--] COMMAND [ARGUMENT...]" >&2
  exit 2
fi

qemu="$(command -v qemu-system-x86_64)" || {
  echo "vm: qemu-system-x86_64 is missing (TAVOLIN_WITH_VM=1 scripts/install-deps.sh installs it)"
  exit 77
}
kernel_dir="$("$here/prepare.sh")" || {
  echo "vm: the kernel and initramfs could not be prepared" >&2
  exit 125
}

if [ -z "$share" ]; then
  share="$(mktemp -d "${TMPDIR:-/tmp}/tavolin-vm.XXXXXX")"
fi
mkdir -p "$share/.vm"
share="$(cd "$share" && pwd -P)"
rm -f "$share/.vm/status" "$share/.vm/uptime"
printf '%s\n' "$share" >"$share/.vm/share-path"
{
  echo "# Made by scripts/vm/run.sh: the command, in its folder and environment."
  echo "mkdir -p /tmp/home /run/user/0 && chmod 700 /run/user/0"
  echo "export HOME=/tmp/home XDG_RUNTIME_DIR=/run/user/0 TAVOLIN_VM_SHARE=$(printf %q "$share")"
  env | grep -E '^(PATH|LANG|LC_[A-Z_]+|QT_[A-Z0-9_]+|TAVOLIN_[A-Z0-9_]+|TAVSIM_[A-Z0-9_]+)=' |
    while IFS='=' read -r name value; do echo "export $name=$(printf %q "$value")"; done
  echo "cd $(printf %q "$PWD") || exit 125"
  printf 'exec'
  printf ' %q' "$@"
  echo
} >"$share/.vm/command"

status=0
timeout --foreground -k 10 "${TAVOLIN_VM_TIMEOUT:-900}" "$qemu" \
  -machine q35,accel=tcg -cpu max -smp 1 -m "${TAVOLIN_VM_MEMORY:-128M}" \
  -nographic -nodefaults -serial stdio -no-reboot -bios qboot.rom \
  -kernel "$kernel_dir/vmlinuz" -initrd "$kernel_dir/initramfs.gz" \
  -append "console=ttyS0 quiet panic=-1 tavolin.udcs=2" \
  -fsdev local,id=root,path=/,readonly=on,security_model=none,multidevs=remap \
  -device virtio-9p-pci,fsdev=root,mount_tag=hostroot \
  -fsdev "local,id=results,path=$share,security_model=none" \
  -device virtio-9p-pci,fsdev=results,mount_tag=results </dev/null || status=$?
if [ ! -f "$share/.vm/status" ]; then
  [ "$status" = 124 ] && echo "vm: stopped after ${TAVOLIN_VM_TIMEOUT:-900} s" >&2
  echo "vm: the VM ended before its command did (qemu's status: $status)" >&2
  exit 125
fi
exit "$(cat "$share/.vm/status")"
