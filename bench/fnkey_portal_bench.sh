#!/usr/bin/env bash
# zem-fnkey's delay on a Wayland session's portal, from the GlobalShortcuts
# Activated signal to its "down" line (the front window read from the
# accessibility bus each time), against dbus-monitor receiving the same
# signal; then its processor time while nothing happens. The real
# xdg-desktop-portal frontend runs before the test backend, on a private
# session bus. Goals: 99th percentile within 1 ms of dbus-monitor's; no
# processor time over 10 idle seconds.
# Usage: bench/fnkey_portal_bench.sh [presses (default 1000)] [idle seconds (default 10)]
# Builds a release build into build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZEM_TESTS=OFF >/dev/null
cmake --build build-bench --target zem-fnkey fnkey_portal_bench zem_portal_test_backend bench_front_window \
  -j "$(nproc)" >/dev/null
build-bench/bin/fnkey_portal_bench "$PWD/build-bench/bin/zem-fnkey" "$PWD/build-bench/bin/zem_portal_test_backend" \
  "$PWD/build-bench/bin/bench_front_window" "${1:-1000}" "${2:-10}"
