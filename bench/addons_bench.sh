#!/usr/bin/env bash
# The addons' benchmark (bench/addons_bench.js) against a release build of
# them in build-bench-addons/.
# Usage: bench/addons_bench.sh [calls (default 10000)]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench-addons -DCMAKE_BUILD_TYPE=Release -DZEM_TESTS=OFF >/dev/null
cmake --build build-bench-addons --target zem_glass zem_passkeys_sim_addon zem_glass_test_window -j1 >/dev/null
ZEM_ADDON_DIR="$PWD/build-bench-addons/lib" node --expose-gc --max-semi-space-size=1 bench/addons_bench.js "${1:-10000}"
