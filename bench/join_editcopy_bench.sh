#!/usr/bin/env bash
# zem-encode join and editcopy against the ffmpeg command line doing the same
# jobs, measured in the same run (best of N runs each), with
# wall time and peak memory of both and their ratios.
#
# join: ten 1080p H.264 pieces of 6 s (made by zem-encode encode, as the host
# makes them) under a 60 s sound file; ffmpeg's concat demuxer with stream
# copy and the same AAC coding. Then the same pieces without sound against
# ffmpeg and against `cat` of the pieces' bytes into one file (the physical
# limit). Goals: at least as fast as ffmpeg; within 2x cat's time.
#
# editcopy: a 4K 60 fps H.264 source with sound and a rotated 1080p one;
# ffmpeg with the same decoder, scaler (bicubic), colour conversion, x264
# preset, bit rate, key-frame interval and AAC settings. Goals: at least as
# fast, with no more peak memory.
#
# Usage: bench/join_editcopy_bench.sh [runs (default 3)] [source seconds (default 60)]
# Builds a release build into build-bench/. Needs GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
seconds=${2:-60}
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZEM_TESTS=OFF >/dev/null
cmake --build build-bench --target zem-encode -j "$(nproc)" >/dev/null
zem=build-bench/bin/zem-encode

dir=/dev/shm
[ "$(df --output=avail -B1 "$dir" 2>/dev/null | tail -1 || echo 0)" -gt $((4 << 30)) ] || dir=${TMPDIR:-/tmp}
work=$(mktemp -d "$dir/zem-join-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); ffmpeg $(ffmpeg -version | head -1 | cut -d' ' -f3)"
echo "making the sources in $work ..."
q() { ffmpeg -nostdin -loglevel error -y "$@"; }

# Ten pieces of 6 s at 1080p 30 fps.
q -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v 180 -f rawvideo -pix_fmt bgra pipe:1 |
  "$zem" encode "$work/piece-1.mp4" 1920 1080 30 h264 >/dev/null
echo "file '$work/piece-1.mp4'" >"$work/pieces.txt"
for k in $(seq 2 10); do
  cp "$work/piece-1.mp4" "$work/piece-$k.mp4"
  echo "file '$work/piece-$k.mp4'" >>"$work/pieces.txt"
done
q -f lavfi -i "sine=frequency=440:duration=60" -ac 2 -ar 48000 "$work/sound.wav"
pieces=("$work"/piece-{1..10}.mp4)
# The edit copies' sources.
q -f lavfi -i "testsrc2=size=3840x2160:rate=60" -f lavfi -i "sine=frequency=330:duration=$seconds" \
  -t "$seconds" -c:v libx264 -preset ultrafast -b:v 40M -c:a aac "$work/4k60.mp4"
q -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=330:duration=$seconds" \
  -t "$seconds" -c:v libx264 -preset superfast -c:a aac "$work/1080.mp4"
q -i "$work/1080.mp4" -c copy -metadata:s:v:0 rotate=90 "$work/turned-1080.mp4"
rm "$work/1080.mp4"
sync

# measure <label> <command...>: the best wall time of $runs runs and the
# peak memory of that run, as "seconds kilobytes".
declare -A wall peak
measure() {
  local label=$1
  shift
  local best="" mem=0
  for _ in $(seq "$runs"); do
    rm -f "$work"/out.*
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1
    read -r t m <"$work/time.txt"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t mem=$m; fi
  done
  wall[$label]=$best
  peak[$label]=$mem
}
ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
row() { printf '%-30s %8.2f s %8.1f MB\n' "$1" "${wall[$1]}" "$(awk "BEGIN{print ${peak[$1]} / 1024}")"; }

ff_editcopy() { # in out scale-filter
  q -i "$1" -vf "fps=30,$3,format=yuv420p" -c:v libx264 -preset superfast -profile:v high -b:v $((1920 * 1080 * 5)) \
    -g 15 -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv \
    -c:a aac -b:a 160k -ar 48000 -ac 2 -movflags +faststart -f mp4 "$2"
}
scale709="scale=WIDTH:HEIGHT:flags=bicubic:out_color_matrix=bt709:out_range=tv"

measure "join: zem-encode" "$zem" join "$work/out.mp4" "$work/sound.wav" "${pieces[@]}"
measure "join: ffmpeg concat" bash -c "ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i '$work/pieces.txt' \
  -i '$work/sound.wav' -map 0:v -map 1:a -c:v copy -c:a aac -b:a 192k -ar 48000 -ac 2 -shortest \
  -movflags +faststart '$work/out.mp4'"
measure "join, no sound: zem-encode" "$zem" join "$work/out.mp4" - "${pieces[@]}"
measure "join, no sound: ffmpeg concat" ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i "$work/pieces.txt" \
  -c copy -movflags +faststart "$work/out.mp4"
measure "join, no sound: cat" bash -c "cat ${pieces[*]} > '$work/out.bin'"
measure "editcopy 4K60: zem-encode" "$zem" editcopy "$work/4k60.mp4" "$work/out.mp4"
measure "editcopy 4K60: ffmpeg" bash -c "$(declare -f q ff_editcopy); ff_editcopy '$work/4k60.mp4' '$work/out.mp4' \
  '${scale709/WIDTH:HEIGHT/1920:1080}'"
measure "editcopy turned: zem-encode" "$zem" editcopy "$work/turned-1080.mp4" "$work/out.mp4"
measure "editcopy turned: ffmpeg" bash -c "$(declare -f q ff_editcopy); ff_editcopy '$work/turned-1080.mp4' \
  '$work/out.mp4' '${scale709/WIDTH:HEIGHT/1080:1920}'"

echo
echo "best of $runs runs each; ${seconds} s edit-copy sources"
for label in "join: zem-encode" "join: ffmpeg concat" "join, no sound: zem-encode" "join, no sound: ffmpeg concat" \
  "join, no sound: cat" "editcopy 4K60: zem-encode" "editcopy 4K60: ffmpeg" "editcopy turned: zem-encode" \
  "editcopy turned: ffmpeg"; do
  row "$label"
done
echo
echo "join with sound: ffmpeg's time / zem-encode's = $(ratio "${wall[join: ffmpeg concat]}" "${wall[join: zem-encode]}") (goal >= 1)"
echo "join without sound: ffmpeg's time / zem-encode's = $(ratio "${wall[join, no sound: ffmpeg concat]}" "${wall[join, no sound: zem-encode]}") (goal >= 1)"
echo "join without sound: zem-encode's time / cat's = $(ratio "${wall[join, no sound: zem-encode]}" "${wall[join, no sound: cat]}") (goal <= 2)"
for what in "editcopy 4K60" "editcopy turned"; do
  echo "$what: ffmpeg's time / zem-encode's = $(ratio "${wall[$what: ffmpeg]}" "${wall[$what: zem-encode]}") (goal >= 1);" \
    "zem-encode's memory / ffmpeg's = $(ratio "${peak[$what: zem-encode]}" "${peak[$what: ffmpeg]}") (goal <= 1)"
done
