#!/usr/bin/env bash
# Builds the application and renders its pages in both languages into docs/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
QT_QPA_PLATFORM=offscreen ./build/tools/tavolin_screenshots docs/screenshots
