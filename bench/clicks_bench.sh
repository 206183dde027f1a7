#!/usr/bin/env bash
# `zem-recorder clicks`' delay from a press to its line, over 500 clicks on
# a GTK window of several hundred widgets on a private desktop, against
# `xinput test-xi2 --root` receiving the same raw events (the floor); then
# its processor time while no click comes.
# Goals: 99th percentile under 20 ms; no processor time over 10 idle seconds.
# Usage: bench/clicks_bench.sh [clicks (default 500)] [idle seconds (default 10)]
#                             [extra buttons (default 400; 0 for the window alone)]
# Builds a release build into build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZEM_TESTS=OFF >/dev/null
cmake --build build-bench --target zem-recorder zem_clicks clicks_bench bench_gtk_window -j "$(nproc)" >/dev/null
build-bench/bin/clicks_bench "$PWD/build-bench/bin/zem-recorder" "$PWD/build-bench/bin/bench_gtk_window" "${1:-500}" "${2:-10}" "${3:-400}"
