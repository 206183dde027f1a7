#!/usr/bin/env bash
# The tests of the threaded code (ctest label "thread": the serial queue,
# the main loop and the input watcher; recordings with captures on their
# own threads, the write queue and the levels timer; zem-fnkey's input
# thread and the portal platform's main loop; the passkeys' requests served
# from their own thread) under ThreadSanitizer, in build-tsan/. Any report
# fails them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -G Ninja -S . -B build-tsan -DZEM_SANITIZE=thread >/dev/null
cmake --build build-tsan --target thread_tests
ctest --test-dir build-tsan -L thread --output-on-failure -j "$(nproc)"
