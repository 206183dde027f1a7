#!/usr/bin/env bash
# Runs every fuzz target (fuzz/) for a fixed number of executions, starting
# from its seed corpus in fuzz/corpus/<target>/. New inputs the fuzzer finds
# go to a scratch folder, not into the tree; a crash leaves its input in
# build-fuzz/crashes/ and fails the script.
#
#   scripts/fuzz.sh [RUNS] [TARGET...]   (default: 20000 runs of each target)
#
# CI runs it short; by hand, RUNS=10000000 is the figure to aim for.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20000}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_number_forms fuzz_frame_reader fuzz_recorder_command_line
  fuzz_event_line fuzz_input_lines fuzz_graphemes)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZEM_FUZZ=ON -DZEM_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target "${targets[@]}" -j "$(nproc)" >/dev/null

scratch=$(mktemp -d /tmp/zem-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/crashes
failed=0
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  seeds=fuzz/corpus/${target#fuzz_}
  start=$(date +%s%N)
  if build-fuzz/bin/"$target" -runs="$runs" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/crashes/"$target"- "$scratch/$target" "$seeds" >"$scratch/$target.log" 2>&1; then
    done=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$target.log")
    ms=$((($(date +%s%N) - start) / 1000000))
    printf '%-28s %10s executions in %d.%03d s, no finding\n' "$target" "$done" $((ms / 1000)) $((ms % 1000))
  else
    echo "$target: FINDING (input in build-fuzz/crashes/)"
    grep -E 'ERROR|SUMMARY|deadly' "$scratch/$target.log" | head -5
    failed=1
  fi
done
exit "$failed"
