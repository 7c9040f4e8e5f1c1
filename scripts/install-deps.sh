#!/usr/bin/env bash
# Installs the Debian packages that building and running Tavolin App need, and with the
# TAVOLIN_WITH_* switches below what testing, benchmarking and packaging need on top.
# Only what is missing is installed; needs root (or sudo) when something is missing.
set -euo pipefail

# Building and running: the compiler, Qt and the device libraries, the fonts of the window, and
# D-Bus (the system bus that Bluetooth goes through; the BlueZ stand-in's private bus).
packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-svg-dev qt6-websockets-dev qt6-connectivity-dev qt6-translations-l10n
  qcoro-qt6-dev nlohmann-json3-dev libhidapi-dev libusb-1.0-0-dev zlib1g-dev libgl-dev
  fonts-noto-cjk fonts-noto-color-emoji
  dbus
)
# The libFuzzer harnesses under tests/fuzz/, built by clang.
if [ "${TAVOLIN_WITH_FUZZ:-0}" = 1 ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
# The benchmarks under bench/: Google Benchmark, and Xvfb to measure the window on a real X
# server.
if [ "${TAVOLIN_WITH_BENCH:-0}" = 1 ]; then
  packages+=(libbenchmark-dev xvfb)
fi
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

as_root="apt-get update && apt-get install --no-install-recommends ${missing[*]}"
echo "Missing Debian packages: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "$0: installing them needs root, and sudo is not installed. Install them as root:" >&2
    echo "  su -c '$as_root'" >&2
    echo "and run this again (or install sudo and add yourself to the group sudo)." >&2
    exit 1
  fi
  sudo=(sudo)
fi
if ! { "${sudo[@]}" apt-get update -qq &&
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends "${missing[@]}"; }; then
  echo "$0: the packages could not be installed (see the message above). As root:" >&2
  echo "  su -c '$as_root'" >&2
  exit 1
fi
