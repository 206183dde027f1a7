// Colour conversions into what the encoders take: video-range Y'CbCr with
// the BT.709 matrix (BT.601 for standard definition), from screen pictures
// (full-range sRGB BGRA) or from a decoded movie's pictures in whatever
// matrix and range they were made.
#pragma once

#include <cstdint>

#include "common/ffmpeg/ffmpeg_support.h"

namespace zem::encoder {

// The matrix players assume for untagged video of this size, and the one
// screen pictures are converted with: BT.709 above standard definition.
bool isHighDefinition(int width, int height);

// Screen pictures, a stretch of rows at a time, into pictures of `format`.
struct ScreenConversion {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  bool bt709 = true;
  int width = 0, height = 0;       // the screen picture's
  ffmpeg::ScaleContextPtr scaler;  // formats the 4:2:0 loop does not write
};

// 0, or an FFmpeg error when swscale has no conversion into `format`.
int openScreenConversion(ScreenConversion& conversion, int width, int height, AVPixelFormat format, bool bt709);

// Converts `rows` rows of BGRA at `bgra` (rows `stride` bytes apart), the
// picture's rows from `first` on, into `picture`. Every stretch but the
// last has an even number of rows, and stretches come from the top down.
int convertScreenRows(ScreenConversion& conversion, const std::uint8_t* bgra, int stride, int first, int rows,
                      AVFrame* picture);

// Repeats the converted picture's last column and row into what the
// picture's coded size adds beyond it (an odd width or height in 4:2:0).
void fillMargins(AVFrame* picture, int width, int height);

// The swscale matrix a decoded picture's colours were made with, as its
// stream says, else as players assume for its size.
int sourceMatrix(const AVFrame* decoded);
// Whether a decoded picture's levels use the full range (RGB, or full-range
// Y'CbCr).
bool isFullRange(const AVFrame* decoded);

}  // namespace zem::encoder
