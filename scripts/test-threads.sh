#!/usr/bin/env bash
# The tests of the threaded code under ThreadSanitizer: the serial queue,
# the main loop and the input watcher (common_tests), recordings against the
# simulated sound platform with captures on their own threads, the write
# queue and the levels timer (recorder_tests), and the encoder's input
# thread and finisher (media_tests), zem-fnkey's input thread handing
# pastes to its main loop (fnkey_tests), and the portal platform's GLib
# main loop taking work from other threads (fnkey_portal_parts_tests). Any
# report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=(common_tests recorder_tests media_tests fnkey_tests fnkey_portal_parts_tests)
cmake -S . -B build-tsan -DZEM_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$(nproc)" --target "${tests[@]}" zem_track_file tcc_standin tcc_standin_norequest >/dev/null
# FFmpeg's codec libraries are not instrumented: their own locking is
# invisible to the sanitizer (scripts/tsan-suppressions.txt).
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt"
for t in "${tests[@]}"; do
  build-tsan/bin/"$t" --gtest_brief=1
done
