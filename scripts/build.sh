#!/usr/bin/env bash
# Configures and builds into build/ (programs land in build/bin/, modules
# and addons in build/lib/).
# Usage: scripts/build.sh [--sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=OFF
[ "${1:-}" = "--sanitize" ] && sanitize=ON
cmake -G Ninja -S . -B build -DZEM_SANITIZE=$sanitize >/dev/null
cmake --build build -j "$(nproc)"
