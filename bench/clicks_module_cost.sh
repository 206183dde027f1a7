#!/usr/bin/env bash
# What loading the click module only for `clicks` saves the other short
# commands: `zem-recorder probe`, `devices` and `permission` on a private
# sound server, each timed RUNS times (300 by default) as built, interleaved
# with the same command carrying the libraries zem_clicks.so brings beyond
# the program's own (XCB's extensions, GLib, GIO, libatspi and theirs),
# preloaded as linking them in would load them. Prints each pair's median
# wall time (spawn to exit) and the ratio of the linked one to the lazy
# one, then each one's peak resident memory. Needs GNU time (/usr/bin/time).
#
#   bash bench/clicks_module_cost.sh            (after bash scripts/setup.sh)
#   RUNS=50 bash bench/clicks_module_cost.sh
set -euo pipefail

[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }
runs=${RUNS:-300}
work=bench-clicks-module
source "$(dirname "$0")/recorder_common.sh"

module=$(dirname "$recorder")/../lib/zem_clicks.so
libraries() { ldd "$1" | awk '$2 == "=>" {print $1}' | sort; }
extra=$(comm -13 <(libraries "$recorder") <(libraries "$module") | paste -sd' ')
echo "libraries the click module adds: $extra"

for command in probe devices permission; do
  "$recorder_bench" time "$runs" 5 \
    linked env LD_PRELOAD="$extra" "$recorder" "$command" :: \
    lazy env "$recorder" "$command" | sed "s/^/$command: /"
done

# The largest of 20 runs' peaks, each way.
peak() {
  local most=0 kb
  for _ in $(seq 20); do
    kb=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)
    ((kb > most)) && most=$kb
  done
  echo "$most"
}
echo "peak resident memory (kB):"
for command in probe devices permission; do
  lazy=$(peak env "$recorder" "$command")
  linked=$(peak env LD_PRELOAD="$extra" "$recorder" "$command")
  echo "$command: lazy $lazy, linked $linked (+$((linked - lazy)))"
done
