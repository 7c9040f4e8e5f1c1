#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tavolin App need.
# Only what is missing is installed; needs root (or sudo) when something is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-svg-dev qt6-websockets-dev qt6-connectivity-dev qt6-translations-l10n
  qcoro-qt6-dev nlohmann-json3-dev libhidapi-dev libusb-1.0-0-dev zlib1g-dev libgl-dev
  libbenchmark-dev fonts-noto-cjk fonts-noto-color-emoji xvfb
  clang-14 libclang-rt-14-dev
  dbus
)
# Node.js (benchmark clients, the end-to-end test) is used where the machine has none yet.
if [ "${TAVOLIN_WITH_NODE:-0}" = 1 ] && ! command -v node >/dev/null; then
  packages+=(nodejs npm)
fi
# Making and checking the Debian package (scripts/package.sh).
if [ "${TAVOLIN_WITH_PACKAGING:-0}" = 1 ]; then
  packages+=(dpkg-dev file lintian)
fi
# The USB test in a virtual machine (scripts/vm/): qemu, and the static busybox of its initramfs.
if [ "${TAVOLIN_WITH_VM:-0}" = 1 ]; then
  packages+=(qemu-system-x86 busybox-static)
fi
# Chromium for the end-to-end test of the live view.
if [ "${TAVOLIN_WITH_BROWSER:-0}" = 1 ]; then
  packages+=(chromium)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
