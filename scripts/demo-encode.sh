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

# Two H.264 pieces, one blue and one of the test pattern, under a tone.
piece() {
  ffmpeg -nostdin -loglevel error -f lavfi -i "$2:size=${width}x${height}:rate=$fps" -frames:v $3 \
      -f rawvideo -pix_fmt bgra pipe:1 | "$encoder" encode "$1" $width $height $fps h264 > /dev/null
}
piece "$out/piece-1.mp4" "color=c=blue" 45
piece "$out/piece-2.mp4" "testsrc2=alpha=255" 75
ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=5" "$out/tone.wav"
line=$("$encoder" join "$out/joined.mp4" "$out/tone.wav" "$out/piece-1.mp4" "$out/piece-2.mp4")
echo "join: $line  ->  $out/joined.mp4"
ffprobe -v error -of compact=p=0 \
  -show_entries stream=codec_type,codec_name,width,height,nb_frames,sample_rate,channels,duration \
  "$out/joined.mp4" | sed 's/^/    /'

# A 4K clip as a phone held upright writes it: landscape pixels, a quarter
# turn in the track's matrix.
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=3840x2160:rate=24" -f lavfi \
  -i "sine=frequency=660:duration=2" -t 2 -c:v libx264 -preset ultrafast -c:a aac "$out/4k.mp4"
ffmpeg -nostdin -loglevel error -y -i "$out/4k.mp4" -c copy -metadata:s:v:0 rotate=90 "$out/turned-4k.mp4"
line=$("$encoder" editcopy "$out/turned-4k.mp4" "$out/edit-copy.mp4")
echo "editcopy: $line  ->  $out/edit-copy.mp4"
echo "    the source: $(ffprobe -v error -of compact=p=0 -select_streams v:0 \
  -show_entries stream=width,height:stream_side_data=rotation "$out/turned-4k.mp4" | paste -sd' ')"
ffprobe -v error -of compact=p=0 \
  -show_entries stream=codec_type,codec_name,profile,width,height,r_frame_rate,nb_frames,color_space,sample_rate,channels,bit_rate \
  "$out/edit-copy.mp4" | sed 's/^/    /'
