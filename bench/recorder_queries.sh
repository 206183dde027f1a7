#!/usr/bin/env bash
# How fast zem-recorder answers its short commands on a busy sound server.
#
# Starts a private PulseAudio server, plays 10 streams into its speaker, and
# times `zem-recorder probe`, `zem-recorder devices` and, as the peer,
# `pactl list sink-inputs`, RUNS times each (200 by default), interleaved so
# that all three share the same conditions. Prints the median wall time of
# each (spawn to exit) and its ratio to pactl's median.
# Goal: probe and devices each within 1.5x of pactl (exit status 1 when
# either misses it).
#
#   bash bench/recorder_queries.sh            (after bash scripts/setup.sh)
#   RUNS=50 bash bench/recorder_queries.sh
set -euo pipefail

runs=${RUNS:-200}
streams=10
goal=1.5
work=bench-queries
source "$(dirname "$0")/recorder_common.sh"

# Each player plays the same 20 s tone again and again, so that the streams
# outlive the measurement whatever its length. The server keeps the stream of
# a player that just ended only for a moment; the count is checked below.
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=20:sample_rate=48000" -ac 2 "$work/tone.wav"
for i in $(seq "$streams"); do
  ( while :; do paplay --device=speaker --client-name="bench player $i" "$work/tone.wav" || sleep 0.1; done ) \
    </dev/null >/dev/null 2>&1 &
  players+=($!)
done
playing() { pactl list short sink-inputs | wc -l; }
for _ in $(seq 50); do [ "$(playing)" -ge "$streams" ] && break; sleep 0.1; done
echo "sink inputs playing: $(playing)"

# What the measured commands see (so that a broken server cannot pass as a fast one).
outputs=$("$recorder" probe | grep -o '"output":true' | wc -l || true)
listed=$("$recorder" devices)
echo "probe lists $outputs playing processes; devices: $listed"
if [ "$outputs" -lt "$streams" ] || [[ $listed != *'"uid":"microphone"'* ]] || [[ $listed != *'"uid":"speaker"'* ]]; then
  echo "the recorder does not see the server as expected" >&2
  exit 1
fi

echo "timing $runs runs of each (interleaved, 5 warm-up rounds)..."
result=$("$recorder_bench" time "$runs" 5 \
  probe "$recorder" probe :: \
  devices "$recorder" devices :: \
  pactl pactl list sink-inputs)
echo "$result"
echo "sink inputs playing at the end: $(playing)"

echo "$result" | awk -v goal="$goal" '
  $1 == "probe" || $1 == "devices" {
    verdict = ($6 <= goal) ? "met" : "MISSED"
    if ($6 > goal) missed = 1
    printf "goal %s <= %.1fx pactl: %s (%.2fx)\n", $1, goal, verdict, $6
  }
  END { exit missed }'
