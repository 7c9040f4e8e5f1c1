#!/usr/bin/env bash
# Installs the Debian package with apt-get, runs the headless tests against the installed program
# (its --version, the demo bridge until a WebSocket client has samples of every simulated device,
# and the window, offscreen, from its library), purges the package and checks that none of its
# files is left. It changes the machine, so it runs only as root with TAVOLIN_DISPOSABLE_MACHINE=1
# (as .ci/run sets); otherwise it is skipped (exit 77). The package is purged on every way out,
# failures included.
#   install_test.sh PACKAGE.deb TST_HEADLESS
set -euo pipefail

if [ "${TAVOLIN_DISPOSABLE_MACHINE:-0}" != 1 ] || [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installs and purges a package; runs as root with TAVOLIN_DISPOSABLE_MACHINE=1"
  exit 77
fi
if [ ! -f "$1" ]; then
  echo "no package $1: build it first with scripts/package.sh"
  exit 1
fi
deb=$(realpath "$1")
headless_test=$(realpath "$2")
package=$(dpkg-deb --field "$deb" Package)
work=$(mktemp -d)

installed() {
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qv 'not-installed'
}
purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >/dev/null
}
cleanup() {
  if installed; then
    echo "purging $package"
    purge || dpkg --purge "$package"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

if installed; then
  echo "$package was already installed: purging it first"
  purge
fi

started=$(date +%s%3N)
DEBIAN_FRONTEND=noninteractive timeout 300 \
  apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; exit 1; }
installed_at=$(date +%s%3N)
echo "apt-get install: $((installed_at - started)) ms"

program=$(command -v tavolin) || { echo "tavolin is not on the PATH after installing"; exit 1; }
echo "installed: $program, $(dpkg-query -W -f='${Installed-Size}' "$package") KiB"
"$program" --version

# HOME and the data folder in the scratch folder: the test leaves nothing in root's.
mkdir -p "$work/home"
output="$work/headless.log"
tested_at=$(date +%s%3N)
(cd "$work" && HOME="$work/home" TAVOLIN_EXECUTABLE="$program" timeout 120 "$headless_test") \
  >"$output" 2>&1 || { cat "$output"; exit 1; }
cat "$output"
first=$(sed -n 's/.*first sample \([0-9]*\) ms after starting the bridge.*/\1/p' "$output")
[ -n "$first" ] && echo "apt-get install to the first sample: $((tested_at - started + first)) ms"

# The window comes from its own library: it must load, with every symbol it takes from the
# executable, and serve. Offscreen, it runs until the timeout stops it.
window_log="$work/window.log"
(cd "$work" && HOME="$work/home" QT_QPA_PLATFORM=offscreen LD_BIND_NOW=1 \
  timeout 5 "$program" --demo --port 50507) >"$window_log" 2>&1 && status=0 || status=$?
if [ "$status" -ne 124 ] || ! grep -q 'ws://127.0.0.1:50507/tav' "$window_log"; then
  echo "the installed window did not start (exit status $status):"
  cat "$window_log"
  exit 1
fi
echo "window: started offscreen from its library"

# Every file and link of the package, and the folders no other package shares, must go.
dpkg-query -L "$package" >"$work/paths"
purge
if installed; then
  echo "$package is still installed after purging"
  exit 1
fi
left=0
while IFS= read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ] &&
    { dpkg-query -S "$path" >/dev/null 2>&1 || [ -n "$(ls -A "$path")" ]; }; then
    continue
  fi
  echo "left behind: $path"
  left=1
done <"$work/paths"
[ "$left" = 0 ]
echo "purged: nothing of $package is left"
