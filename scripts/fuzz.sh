#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang into build-fuzz/ and runs each
# for RUNS executions from its seed corpus, through ctest (label "fuzz").
#
#   scripts/fuzz.sh [RUNS]   (default: 20000 runs of each target, as CI)
#
# By hand, RUNS=10000000 is the figure to aim for.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20000}
CC=clang CXX=clang++ cmake -G Ninja -S . -B build-fuzz -DZEM_FUZZ=ON -DZEM_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_FUZZ_RUNS="$runs" >/dev/null
cmake --build build-fuzz --target fuzz_targets
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$(nproc)"
