#!/usr/bin/env bash
# Every test: installs what is missing, then
#   1. builds everything under AddressSanitizer and UndefinedBehaviorSanitizer
#      and runs every test (unit tests, and process tests against a private
#      sound server);
#   2. builds the tests of the threaded code under ThreadSanitizer and runs
#      them;
#   3. runs every fuzz target for a short while from its seed corpus;
#   4. installs what ships from the first build into a scratch folder and
#      runs it there, and packs, installs and loads the npm package
#      (scripts/test-install.sh).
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
part "setup (packages)" bash scripts/setup.sh
part "build (address, undefined)" bash scripts/build.sh --sanitize
part "tests (address, undefined)" bash -c 'cd build && ctest --output-on-failure --timeout 600 -j 2'
part "addon tests (address, undefined)" bash -c 'cd addons && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error && LD_PRELOAD=$(gcc -print-file-name=libasan.so) ASAN_OPTIONS=detect_leaks=0 ZEM_ADDON_DIR=../build/lib node --test --test-concurrency=1 test/'
part "threaded tests (thread)" bash scripts/test-threads.sh
part "fuzz targets" bash scripts/fuzz.sh 20000
part "shipped files (install, npm package)" bash scripts/test-install.sh

echo "== time taken"
printf '%s\n' "${times[@]}"
