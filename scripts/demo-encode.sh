#!/usr/bin/env bash
# Encodes a synthetic two-second clip (raw BGRA frames from ffmpeg's test
# source, piped as a host would) in each of zem-encode's four codecs, and
# prints each run's success line with what ffprobe sees in the movie.
# Usage: scripts/demo-encode.sh [out-dir] [zem-encode]
#   out-dir     where the movies go (default: a new temporary directory)
#   zem-encode  the program (default: build/bin/zem-encode)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-$(mktemp -d /tmp/zembra-encode-demo.XXXXXX)}
encoder=${2:-build/bin/zem-encode}
mkdir -p "$out"
width=1280 height=720 fps=30 frames=60

for codec in h264 hevc prores422hq prores4444; do
  case $codec in
    prores*) movie="$out/demo-$codec.mov" ;;
    *) movie="$out/demo-$codec.mp4" ;;
  esac
  # The test pattern with a moving alpha ramp, so 4444's alpha shows too.
  line=$(ffmpeg -nostdin -loglevel error -f lavfi \
      -i "testsrc2=size=${width}x${height}:rate=$fps,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'" \
      -frames:v $frames -f rawvideo -pix_fmt bgra pipe:1 |
    "$encoder" encode "$movie" $width $height $fps $codec)
  echo "$codec: $line  ->  $movie"
  ffprobe -v error -select_streams v:0 -of default=nw=1:nk=0 \
    -show_entries stream=codec_name,profile,codec_tag_string,pix_fmt,width,height,nb_frames,color_space \
    "$movie" | paste -sd' ' | sed 's/^/    /'
done
