#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavolin App. Arguments go to the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec ./build/tavolin "$@"
