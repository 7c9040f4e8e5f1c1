#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package build/tavolin_<version>_<arch>.deb
# (or in $TAVOLIN_BUILD_DIR), then checks it with lintian: errors fail, warnings are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
TAVOLIN_WITH_PACKAGING=1 scripts/install-deps.sh
scripts/build.sh
cd "${TAVOLIN_BUILD_DIR:-build}"
deb=$(cpack -G DEB | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')
[ -f "$deb" ] || { echo "cpack made no package"; exit 1; }
lintian --fail-on error "$deb"
echo "Built $deb ($(dpkg-deb --field "$deb" Installed-Size) KiB when installed)."
echo "Install it with: sudo apt-get install $deb"
