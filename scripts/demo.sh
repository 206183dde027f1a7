#!/usr/bin/env bash
# The main job, end to end on a fresh machine: installs what is missing,
# builds, starts a private sound server with a fake speaker and a fake
# microphone, plays a tone into each, and shows what zem-recorder sees.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

work=$(mktemp -d /tmp/zembra-demo.XXXXXX)
server="$work/pulse"
players=()
cleanup() {
  for p in "${players[@]}"; do kill "$p" 2>/dev/null || true; done
  bash scripts/pulse-server.sh stop "$server"
}
trap cleanup EXIT

bash scripts/pulse-server.sh start "$server"
export PULSE_SERVER="unix:$server/native"

ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" -ac 2 "$work/a440.wav"
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=60" -ac 2 "$work/a1000.wav"
# A "call application" playing into the speaker, a voice into the microphone,
# and a meeting app listening to the microphone.
paplay --device=speaker --property=application.id=org.example.call "$work/a440.wav" & players+=($!)
paplay --device=micsink --property=application.id=org.example.voice "$work/a1000.wav" & players+=($!)
parec --device=microphone --property=application.id=org.example.call >/dev/null & players+=($!)
sleep 1

echo "== zem-recorder devices"
build/bin/zem-recorder devices
echo "== zem-recorder probe"
build/bin/zem-recorder probe
echo "== zem-recorder permission"
build/bin/zem-recorder permission

echo "== zem-recorder record $work/meeting --apps org.example.call  (3 s, then SIGTERM; level lines left out)"
sleep 30 | build/bin/zem-recorder record "$work/meeting" --apps org.example.call > "$work/record.log" &
recorder=$!
sleep 3
pkill -TERM -f "zem-recorder record $work/meeting" || true
wait $recorder || true
grep -v '"sys"' "$work/record.log"
for track in mic system; do
  echo "-- $track.m4a"
  ffprobe -v error -show_entries stream=codec_name,profile,channels,sample_rate:format=format_name,duration \
    -of default=noprint_wrappers=1 "$work/meeting/$track.m4a"
done

if [ -x build/bin/zem-encode ] && [ -f scripts/demo-encode.sh ]; then
  echo "== zem-encode encode (a synthetic clip in each codec)"
  bash scripts/demo-encode.sh "$work/movies" build/bin/zem-encode
fi

echo "== on a private desktop"
bash scripts/demo-desktop.sh build
