#!/usr/bin/env bash
# zem-encode against the ffmpeg command line at the same settings (encoder,
# speed preset, bit rate, key-frame interval, pixel format, colour matrix):
# 300 frames of 1920x1080 BGRA per codec, each fed through a pipe, printing
# wall time, frames per second and peak memory of both, and their ratios.
# Then ffmpeg again on the same frames already converted to the codec's pixel
# format: the encoder's own speed, which the conversion must not slow down.
# Goals: every codec at least as fast as ffmpeg with no more memory; H.264
# and HEVC at least as fast as their encoder alone (x264 and x265 on the
# frames already in yuv420p), H.264 at 1080p at least 60 frames per second
# on two cores. The three runs of a round follow one another, and the
# ratios are the medians of each round's.
# Usage: bench/encode_bench.sh [rounds (default 5)] [codec...]
# Builds a release build into build-bench/. The frames (2.5 GB) go to
# /dev/shm when it has room, else to the temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true
codecs=("$@")
((${#codecs[@]})) || codecs=(h264 hevc prores422hq prores4444)
width=1920 height=1080 fps=30 frames=300

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZEM_TESTS=OFF >/dev/null
cmake --build build-bench --target zem-encode encode_bench -j "$(nproc)" >/dev/null

# BGRA, then 4:2:0, 10-bit 4:2:2 and 10-bit 4:4:4 with alpha copies.
need=$((width * height * frames * (4 + 3 / 2 + 4 + 8)))
dir=/dev/shm
if [ "$(df --output=avail -B1 "$dir" 2>/dev/null | tail -1 || echo 0)" -lt $((need + (1 << 30))) ]; then
  dir=${TMPDIR:-/tmp}
fi
work=$(mktemp -d "$dir/zem-encode-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); ffmpeg $(ffmpeg -version | head -1 | cut -d' ' -f3)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# A moving test pattern with text and gradients: more like a screen than a
# still picture, cheaper to make than real captures.
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=${width}x${height}:rate=$fps" \
  -frames:v $frames -f rawvideo -pix_fmt bgra "$work/frames.bgra"
for format in yuv420p yuv422p10le yuva444p10le; do
  ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt bgra -s ${width}x${height} -i "$work/frames.bgra" \
    -vf scale=out_color_matrix=bt709:out_range=tv -f rawvideo -pix_fmt $format "$work/frames.$format"
done

build-bench/bin/encode_bench build-bench/bin/zem-encode "$work/frames.bgra" $width $height $fps "$work" "$runs" "${codecs[@]}"
