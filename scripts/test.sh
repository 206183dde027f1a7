#!/usr/bin/env bash
# Every test: installs what is missing, then builds and runs ctest in three
# builds:
#   build/       AddressSanitizer and UndefinedBehaviorSanitizer: every unit
#                and process test (private sound servers and desktops), the
#                seams, the addons' JavaScript tests, what ships installed
#                into a scratch folder and run there;
#   build-tsan/  ThreadSanitizer: the tests of the threaded code (label
#                "thread");
#   build-fuzz/  clang and libFuzzer: every fuzz target for a short while
#                (label "fuzz").
# Prints how long each part took.
set -euo pipefail
cd "$(dirname "$0")/.."

times=()
part() {  # name, command...
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  times+=("$(printf '%-34s %4d s' "$name" $((SECONDS - start)))")
}
part "setup (packages to build)" bash scripts/setup.sh --build
# What only the tests need installs while the build runs.
mkdir -p build
bash scripts/setup.sh --tests >build/setup-tests.log 2>&1 &
test_setup=$!
test_setup_done() { wait "$test_setup" || { cat build/setup-tests.log; return 1; }; }
part "build (address, undefined)" bash scripts/build.sh --sanitize
part "setup (packages to test), waited" test_setup_done
part "tests (address, undefined)" ctest --test-dir build --output-on-failure --timeout 600 -j 3
part "threaded tests (thread)" bash scripts/test-threads.sh
part "fuzz targets" bash scripts/fuzz.sh 20000

echo "== time taken"
printf '%s\n' "${times[@]}"
