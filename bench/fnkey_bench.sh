#!/usr/bin/env bash
# zem-fnkey's delay from a key press to its line, against
# `xinput test-xi2 --root` reading the same raw events on the same private
# X server, then its processor time while no key is pressed.
# Goals: median and 99th percentile delay no more than xinput's; no
# processor time over 10 idle seconds.
# Usage: bench/fnkey_bench.sh [presses (default 1000)] [idle seconds (default 10)]
# Builds a release build into build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZEM_TESTS=OFF >/dev/null
cmake --build build-bench --target zem-fnkey fnkey_bench -j "$(nproc)" >/dev/null
build-bench/bin/fnkey_bench "$PWD/build-bench/bin/zem-fnkey" "${1:-1000}" "${2:-10}"
