#!/usr/bin/env bash
# zem-encode join and editcopy against their peers in the same run: each pair
# of commands runs in turn, round after round, and the figures are the
# medians of the wall times, the peak memory of the median run, and the
# median of each round's ratio (a machine that slows down or speeds up moves
# both runs of a round alike).
#
# join: ten 1080p H.264 pieces of 6 s (made by zem-encode encode, as the host
# makes them) under a 60 s sound file, against ffmpeg's concat demuxer with
# stream copy and the same AAC coding; then the same pieces without sound
# against `cat` of the pieces' bytes into one file (the physical limit);
# then sixty 10 s pieces without sound against `cat`. Goals: ten pieces
# within 3x cat's time, sixty within 1.5x with a peak memory under 64 MB.
#
# editcopy: a 4K 60 fps H.264 source with sound and a turned 1080p one;
# ffmpeg with the same decoder, scaler (bicubic), colour conversion, x264
# preset, bit rate, key-frame interval and AAC settings. Goals: at least
# 1.3x ffmpeg's speed, with no more peak memory.
#
# Usage: bench/join_editcopy_bench.sh [rounds (default 5)] [source seconds (default 20)]
# Builds a release build into build-bench/. Needs GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
seconds=${2:-20}
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZEM_TESTS=OFF >/dev/null
cmake --build build-bench --target zem-encode -j "$(nproc)" >/dev/null
zem=$PWD/build-bench/bin/zem-encode

dir=/dev/shm
[ "$(df --output=avail -B1 "$dir" 2>/dev/null | tail -1 || echo 0)" -gt $((4 << 30)) ] || dir=${TMPDIR:-/tmp}
work=$(mktemp -d "$dir/zem-join-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); ffmpeg $(ffmpeg -version | head -1 | cut -d' ' -f3)"
echo "making the sources in $work ..."
q() { ffmpeg -nostdin -loglevel error -y "$@"; }

# Pieces at 1080p 30 fps: ten of 6 s, sixty of 10 s (copies of one).
piece() { # seconds out
  q -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v $(($1 * 30)) -f rawvideo -pix_fmt bgra pipe:1 |
    "$zem" encode "$2" 1920 1080 30 h264 >/dev/null
}
piece 6 "$work/six.mp4"
piece 10 "$work/ten.mp4"
: >"$work/pieces.txt"
for k in $(seq 1 10); do
  cp "$work/six.mp4" "$work/six-$k.mp4"
  echo "file '$work/six-$k.mp4'" >>"$work/pieces.txt"
done
for k in $(seq 1 60); do cp "$work/ten.mp4" "$work/ten-$k.mp4"; done
six=("$work"/six-{1..10}.mp4)
ten=("$work"/ten-{1..60}.mp4)
q -f lavfi -i "sine=frequency=440:duration=60" -ac 2 -ar 48000 "$work/sound.wav"
# The edit copies' sources.
q -f lavfi -i "testsrc2=size=3840x2160:rate=60" -f lavfi -i "sine=frequency=330:duration=$seconds" \
  -t "$seconds" -c:v libx264 -preset ultrafast -b:v 40M -c:a aac "$work/4k60.mp4"
q -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=330:duration=$seconds" \
  -t "$seconds" -c:v libx264 -preset superfast -c:a aac "$work/1080.mp4"
q -i "$work/1080.mp4" -c copy -metadata:s:v:0 rotate=90 "$work/turned-1080.mp4"
rm "$work/1080.mp4" "$work/six.mp4" "$work/ten.mp4"
sync
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# One run of a command (a shell command line, its output files removed
# first): its wall seconds and peak kilobytes, as "seconds kilobytes".
once() {
  rm -f "$work"/out.*
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time.txt" bash -c "$1" >/dev/null 2>&1
  echo "$(awk "BEGIN{printf \"%.4f\", $EPOCHREALTIME - $start}") $(cat "$work/time.txt")"
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# pair LABEL A B: `rounds` rounds of A then B. Prints a line of the medians
# and sets `ratio` (the median of A's time / B's), `peakA` and `peakB`
# (the peak memory of each one's median run, MB).
pair() {
  local label=$1 a=$2 b=$3 ta=() tb=() ma=() mb=() ratios=()
  for _ in $(seq "$rounds"); do
    read -r t m < <(once "$a"); ta+=("$t") ma+=("$t $m")
    read -r t m < <(once "$b"); tb+=("$t") mb+=("$t $m")
    ratios+=("$(awk "BEGIN{print ${ta[-1]} / ${tb[-1]}}")")
  done
  local wa wb
  wa=$(printf '%s\n' "${ta[@]}" | median)
  wb=$(printf '%s\n' "${tb[@]}" | median)
  peakA=$(printf '%s\n' "${ma[@]}" | awk -v w="$wa" '$1 == w {printf "%.1f", $2 / 1024; exit}')
  peakB=$(printf '%s\n' "${mb[@]}" | awk -v w="$wb" '$1 == w {printf "%.1f", $2 / 1024; exit}')
  ratio=$(printf '%s\n' "${ratios[@]}" | median)
  printf '%-34s %7.2f s %7s MB | %7.2f s %7s MB | ratio %5.2f\n' "$label" "$wa" "$peakA" "$wb" "$peakB" "$ratio"
}

ff_editcopy() { # in out scale
  echo "ffmpeg -nostdin -loglevel error -y -i '$1' -vf 'fps=30,scale=$3:flags=bicubic:out_color_matrix=bt709:out_range=tv,format=yuv420p'" \
    "-c:v libx264 -preset superfast -profile:v high -b:v $((1920 * 1080 * 5)) -g 15 -colorspace bt709 -color_primaries bt709" \
    "-color_trc bt709 -color_range tv -c:a aac -b:a 160k -ar 48000 -ac 2 -movflags +faststart -f mp4 '$2'"
}

echo
echo "$rounds rounds each; ${seconds} s edit-copy sources; A | B | median of A's time / B's"
pair "join, sound: zem-encode | ffmpeg" "exec '$zem' join $work/out.mp4 $work/sound.wav ${six[*]}" \
  "exec ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i $work/pieces.txt -i $work/sound.wav -map 0:v -map 1:a \
   -c:v copy -c:a aac -b:a 192k -ar 48000 -ac 2 -shortest -movflags +faststart $work/out.mp4"
echo "  ffmpeg's time / zem-encode's: $(awk "BEGIN{printf \"%.2f\", 1 / $ratio}") (goal >= 1)"
pair "join ten, no sound: zem | ffmpeg" "exec '$zem' join $work/out.mp4 - ${six[*]}" \
  "exec ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i $work/pieces.txt -c copy -movflags +faststart $work/out.mp4"
echo "  ffmpeg's time / zem-encode's: $(awk "BEGIN{printf \"%.2f\", 1 / $ratio}") (goal >= 1)"
pair "join ten, no sound: zem | cat" "exec '$zem' join $work/out.mp4 - ${six[*]}" "exec cat ${six[*]} > $work/out.bin"
echo "  zem-encode's time / cat's: $(printf %.2f "$ratio") (goal <= 3)"
pair "join sixty, no sound: zem | cat" "exec '$zem' join $work/out.mp4 - ${ten[*]}" "exec cat ${ten[*]} > $work/out.bin"
echo "  zem-encode's time / cat's: $(printf %.2f "$ratio") (goal <= 1.5); zem-encode's peak memory: $peakA MB (goal < 64)"
pair "editcopy 4K60: zem | ffmpeg" "exec '$zem' editcopy $work/4k60.mp4 $work/out.mp4" \
  "exec $(ff_editcopy "$work/4k60.mp4" "$work/out.mp4" 1920:1080)"
echo "  ffmpeg's time / zem-encode's: $(awk "BEGIN{printf \"%.2f\", 1 / $ratio}") (goal >= 1.3);" \
  "memory: $(awk "BEGIN{printf \"%.2f\", $peakA / $peakB}") (goal <= 1)"
pair "editcopy turned 1080p: zem | ffmpeg" "exec '$zem' editcopy $work/turned-1080.mp4 $work/out.mp4" \
  "exec $(ff_editcopy "$work/turned-1080.mp4" "$work/out.mp4" 1080:1920)"
echo "  ffmpeg's time / zem-encode's: $(awk "BEGIN{printf \"%.2f\", 1 / $ratio}") (goal >= 1.3);" \
  "memory: $(awk "BEGIN{printf \"%.2f\", $peakA / $peakB}") (goal <= 1)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
