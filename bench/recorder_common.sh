# Shared set-up of the recorder benchmarks, sourced by each of them with
# `work` set to its folder name: a release build of zem-recorder and of the
# measuring helper in build-bench-rec, and a private sound server in that
# folder, stopped (with every player in `players`) when the script ends.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-bench-rec

cmake -S "$root" -B "$build" -DZEM_SANITIZE=OFF -DZEM_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zem-recorder recorder_bench bench_paced_pipe -j2 >/dev/null
recorder=$build/bin/zem-recorder
recorder_bench=$build/bin/recorder_bench
paced_pipe=$build/bin/bench_paced_pipe

work=$build/$work
pulse=/tmp/zem-bench-pulse-$$  # short: a unix socket path has at most 107 bytes
players=()
cleanup() {
  for p in "${players[@]}"; do
    kids=$(pgrep -P "$p" || true)
    kill "$p" $kids 2>/dev/null || true
  done
  wait 2>/dev/null || true
  "$root/scripts/pulse-server.sh" stop "$pulse" 2>/dev/null || true
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"
"$root/scripts/pulse-server.sh" start "$pulse"
export PULSE_SERVER=unix:$pulse/native
