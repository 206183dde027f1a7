// Opening a video encoder for a movie: what encode and editcopy ask of
// FFmpeg's encoders, in one place.
#pragma once

#include <cstdint>

#include "common/ffmpeg/ffmpeg_support.h"
#include "movie_file.h"

namespace zem::encoder {

struct VideoCoding {
  const char* encoder = "libx264";  // FFmpeg's name of it
  AVPixelFormat format = AV_PIX_FMT_YUV420P;
  int profile = FF_PROFILE_UNKNOWN;
  const char* preset = nullptr;
  int width = 0, height = 0;            // the pictures'
  int codedWidth = 0, codedHeight = 0;  // what the encoder codes: as large or larger
  int fps = 30;                         // also the time base of the stream
  std::int64_t bitRate = 0;             // bits a second; 0: the encoder's choice
  int keyInterval = 0;                  // frames; 0: the encoder's choice
  bool bt709 = true;                    // else BT.601 (SMPTE 170M)
};

struct VideoEncoder {
  ffmpeg::CodecContextPtr context;
  AVStream* stream = nullptr;
};

// Opens the encoder and adds its stream to `movie`. 0 or an FFmpeg error.
int openVideoEncoder(const VideoCoding& coding, MovieFile& movie, VideoEncoder& encoder);

}  // namespace zem::encoder
