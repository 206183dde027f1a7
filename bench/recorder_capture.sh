#!/usr/bin/env bash
# What a recording costs: zem-recorder against the ffmpeg command line.
#
# On a private PulseAudio server a 440 Hz tone plays into the speaker and a
# 1 kHz tone into the microphone's sink. Then each of these records both for
# DURATION seconds (60 by default) and is stopped with SIGTERM, all three at
# the same time so that they share the machine's conditions (MODE=apart runs
# them one after the other):
#   zem      zem-recorder record (mic.m4a, system.m4a)
#   ffmpeg   ffmpeg, two pulse inputs (speaker.monitor, microphone), each
#            to a mono AAC .m4a at 64 kb/s with the default AAC coder
#   ff-fast  the same with -aac_coder fast (the coder our writer uses)
# For each it prints the CPU seconds (user + system, from wait4), CPU % of
# one core over the recording, peak RSS, the resident memory just before
# the stop split into shared libraries (code, data and relocated pages of
# everything loaded) and the process's own (heap, stacks, buffers), and for
# each track the decoded length against the wall time it recorded (from its
# first sample to the SIGTERM; for ffmpeg the first sample's time is the
# start time its pulse input reports).
# Then zem-recorder alone records once more through a desktop's changes: a
# third of the way in the default output switches to a new device (with its
# own player), two thirds in the sound server is stopped and started again
# (the players reconnect); each track's decoded length is printed against
# its wall time again.
# Last, a microphone whose clock runs 0.5% fast (a pipe source fed at 48,240
# frames a second) and one on time (the same, at 48,000) are recorded side
# by side: each track's decoded length against its wall time, and the
# processor time the correction costs (the fast recording's against the one
# on time).
# Goals for zem: CPU <= ffmpeg's, < 1% of one core, peak RSS < 30 MB, each
# track within 50 ms of its wall time, in the quiet run and through the
# changes; the fast microphone's track within 50 ms of its wall time (100
# ms per 20 s uncorrected), its correction under 10% more processor time.
# Exit status 1 when one is missed.
#
#   bash bench/recorder_capture.sh            (after bash scripts/setup.sh)
#   DURATION=20 MODE=apart bash bench/recorder_capture.sh
set -euo pipefail

duration=${DURATION:-60}
mode=${MODE:-together}
work=bench-capture
source "$(dirname "$0")/recorder_common.sh"

# Players loop a 30 s tone for as long as the benchmark runs.
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=30:sample_rate=48000" -ac 2 "$work/440.wav"
ffmpeg -v error -y -f lavfi -i "sine=frequency=1000:duration=30:sample_rate=48000" -ac 2 "$work/1000.wav"
ffmpeg -v error -y -f lavfi -i "sine=frequency=660:duration=30:sample_rate=48000" -ac 2 "$work/660.wav"
play() {
  ( while :; do paplay --device="$1" "$2" || sleep 0.1; done ) </dev/null >/dev/null 2>&1 &
  players+=($!)
}
play speaker "$work/440.wav"
play micsink "$work/1000.wav"
sleep 1

declare -A cpu pct rss split
rows=()
launched=()
launch() {  # name, command...
  local name=$1
  shift
  mkdir -p "$work/$name"
  rows+=("$name")
  "$recorder_bench" capture "$duration" "$work/$name/stdout" "$work/$name/stderr" "$@" >"$work/$name/usage" &
  launched+=($!)
  [ "$mode" = together ] || wait $!
}
collect() {  # name
  local name=$1 spawn stop exited user sys kb status libs other
  read -r spawn stop exited user sys kb status libs other < <(sed -E 's/[a-z_]+=//g' "$work/$name/usage")
  cpu[$name]=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
  pct[$name]=$(awk -v c="${cpu[$name]}" -v a="$spawn" -v b="$stop" 'BEGIN { printf "%.3f", 100 * c / (b - a) }')
  rss[$name]=$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')
  split[$name]=$(awk -v l="$libs" -v o="$other" 'BEGIN { printf "%.1f/%.1f", l / 1024, o / 1024 }')
  echo "$stop" >"$work/$name/stop"
}

# Decoded length of a file's audio, in seconds.
decoded() {
  local rate bytes
  rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$1")
  bytes=$(ffmpeg -v error -i "$1" -map 0:a:0 -ac 1 -f s16le - | wc -c)
  awk -v b="$bytes" -v r="$rate" 'BEGIN { printf "%.4f", b / 2 / r }'
}

declare -A length wall
track() {  # name, track, file, start (seconds since 1970)
  local key="$1 $2" stop
  stop=$(cat "$work/$1/stop")
  if [ ! -s "$3" ] || [ -z "$4" ]; then
    length[$key]=""
    wall[$key]=""
    return
  fi
  length[$key]=$(decoded "$3")
  wall[$key]=$(awk -v a="$4" -v b="$stop" 'BEGIN { printf "%.4f", b - a }')
}

ffmpeg_args() {  # name, extra encoder options...; sets ff
  local name=$1
  shift
  ff=(ffmpeg -hide_banner -nostdin -y
    -f pulse -i speaker.monitor -f pulse -i microphone
    -map 0:a -ac 1 -c:a aac -b:a 64k "$@" "$work/$name/system.m4a"
    -map 1:a -ac 1 -c:a aac -b:a 64k "$@" "$work/$name/mic.m4a")
}
echo "recording $duration s ($mode)..."
launch zem "$recorder" record "$work/zem"
ffmpeg_args ffmpeg
launch ffmpeg "${ff[@]}"
ffmpeg_args ff-fast -aac_coder fast
launch ff-fast "${ff[@]}"
[ "$mode" != together ] || wait "${launched[@]}"
for name in "${rows[@]}"; do collect "$name"; done

# Start of each track: the recorder's final event, ffmpeg's input start times.
done_line=$(grep '"done"' "$work/zem/stdout" || true)
if [ -z "$done_line" ]; then
  echo "zem-recorder wrote no final event; see $work/zem" >&2
  exit 1
fi
start_of() { echo "$done_line" | sed -nE "s/.*\"$1\":\{\"path\":\"[^\"]*\",\"start\":([0-9.eE+-]+)\}.*/\1/p"; }
track zem system "$work/zem/system.m4a" "$(start_of system)"
track zem mic "$work/zem/mic.m4a" "$(start_of mic)"
for name in ffmpeg ff-fast; do
  starts=($(grep -oE 'start: [0-9.]+' "$work/$name/stderr" | awk '{print $2}'))
  track "$name" system "$work/$name/system.m4a" "${starts[0]:-}"
  track "$name" mic "$work/$name/mic.m4a" "${starts[1]:-}"
done

echo
echo "recorded $duration s of each (see $work)"
printf '%-8s %8s %8s %9s %11s   %-28s %-28s\n' run "CPU s" "CPU %" "peak MB" "libs/own MB" \
  "system: decoded/wall/diff" "mic: decoded/wall/diff"
for name in "${rows[@]}"; do
  cols=()
  for t in system mic; do
    l=${length[$name $t]:-}
    w=${wall[$name $t]:-}
    if [ -z "$l" ]; then
      cols+=("(missing)")
    else
      cols+=("$(awk -v l="$l" -v w="$w" 'BEGIN { printf "%.3f/%.3f/%+.0f ms", l, w, 1000 * (l - w) }')")
    fi
  done
  printf '%-8s %8s %8s %9s %11s   %-28s %-28s\n' "$name" "${cpu[$name]}" "${pct[$name]}" "${rss[$name]}" \
    "${split[$name]}" "${cols[0]}" "${cols[1]}"
done

echo
missed=0
goal() {  # text, 1 when met, measured value
  if [ "$2" = 1 ]; then
    echo "goal $1: met ($3)"
  else
    echo "goal $1: MISSED ($3)"
    missed=1
  fi
}
ok=$(awk -v z="${cpu[zem]}" -v a="${cpu[ffmpeg]}" -v b="${cpu[ff-fast]}" 'BEGIN { print (z <= a && z <= b) }')
goal "CPU <= ffmpeg (default coder ${cpu[ffmpeg]} s, fast coder ${cpu[ff-fast]} s)" "$ok" "${cpu[zem]} s"
goal "CPU < 1% of one core" "$(awk -v p="${pct[zem]}" 'BEGIN { print (p < 1) }')" "${pct[zem]} %"
goal "peak memory < 30 MB" "$(awk -v m="${rss[zem]}" 'BEGIN { print (m < 30) }')" "${rss[zem]} MB"
# on_time RUN WORDS: each track of RUN within 50 ms of its wall time.
on_time() {
  local run=$1 words=$2 t l w ok
  for t in system mic; do
    l=${length[$run $t]:-}
    w=${wall[$run $t]:-}
    if [ -z "$l" ]; then
      goal "$t.m4a$words within 50 ms of its wall time" 0 "no track"
      continue
    fi
    ok=$(awk -v l="$l" -v w="$w" 'BEGIN { d = l - w; if (d < 0) d = -d; print (d <= 0.05) }')
    goal "$t.m4a$words within 50 ms of its wall time" "$ok" \
      "$(awk -v l="$l" -v w="$w" 'BEGIN { printf "%.3f/%.3f s, %+.0f ms", l, w, 1000 * (l - w) }')"
  done
}
on_time zem ""

# ---- through the changes ----
echo
echo "recording $duration s through a default-output switch and a server restart..."
rows=(changes)
mkdir -p "$work/changes"
"$recorder_bench" capture "$duration" "$work/changes/stdout" "$work/changes/stderr" "$recorder" record "$work/changes" \
  >"$work/changes/usage" &
bench=$!
sleep "$(awk -v d="$duration" 'BEGIN { print d / 3 }')"
pactl load-module module-null-sink sink_name=headphones rate=48000 >/dev/null
( parec --device=headphones.monitor --latency-msec=10 --raw </dev/null >/dev/null 2>&1 & echo $! >"$work/headphones.pid" )
players+=("$(cat "$work/headphones.pid")")
play headphones "$work/660.wav"
pactl set-default-sink headphones
sleep "$(awk -v d="$duration" 'BEGIN { print d / 3 }')"
"$root/scripts/pulse-server.sh" start "$pulse"  # stops the running server first
wait "$bench"
collect changes
done_line=$(grep '"done"' "$work/changes/stdout" || true)
if [ -z "$done_line" ]; then
  echo "zem-recorder wrote no final event through the changes; see $work/changes" >&2
  exit 1
fi
track changes system "$work/changes/system.m4a" "$(start_of system)"
track changes mic "$work/changes/mic.m4a" "$(start_of mic)"
grep -v '"sys"' "$work/changes/stdout" | sed 's/^/  /'
on_time changes " through the changes"

# ---- a microphone whose clock runs fast ----
echo
echo "recording $duration s of a microphone 0.5% fast beside one on time..."
for name in fastmic ontime; do
  rate=48000
  [ "$name" = fastmic ] && rate=48240
  pactl load-module module-pipe-source source_name=$name file="$work/$name.fifo" rate=48000 channels=1 \
    format=float32le >/dev/null
  "$paced_pipe" feed "$work/$name.fifo" $rate 1000 $((duration + 10)) </dev/null >/dev/null 2>&1 &
  players+=($!)
  ( parec --device=$name --latency-msec=10 --raw </dev/null >/dev/null 2>&1 & echo $! >"$work/$name.reader" )
  players+=("$(cat "$work/$name.reader")")
done
rows=()
launched=()
mode=together
launch fastmic "$recorder" record "$work/fastmic" --mic fastmic
launch ontime "$recorder" record "$work/ontime" --mic ontime
wait "${launched[@]}"
for name in fastmic ontime; do
  collect "$name"
  done_line=$(grep '"done"' "$work/$name/stdout" || true)
  track "$name" mic "$work/$name/mic.m4a" "$(start_of mic)"
  track "$name" system "$work/$name/system.m4a" "$(start_of system)"
done
printf '%-8s %8s   %-28s %-28s\n' run "CPU s" "mic: decoded/wall/diff" "system: decoded/wall/diff"
for name in fastmic ontime; do
  cols=()
  for t in mic system; do
    cols+=("$(awk -v l="${length[$name $t]:-0}" -v w="${wall[$name $t]:-0}" \
      'BEGIN { printf "%.3f/%.3f/%+.0f ms", l, w, 1000 * (l - w) }')")
  done
  printf '%-8s %8s   %-28s %-28s\n' "$name" "${cpu[$name]}" "${cols[0]}" "${cols[1]}"
done
on_time fastmic " of the fast microphone"
ratio=$(awk -v a="${cpu[fastmic]}" -v b="${cpu[ontime]}" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }')
goal "the correction costs < 10% more processor time" "$(awk -v r="$ratio" 'BEGIN { print (r < 1.10) }')" \
  "${cpu[fastmic]} s against ${cpu[ontime]} s, ${ratio}x"
exit "$missed"
