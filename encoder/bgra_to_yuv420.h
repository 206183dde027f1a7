// Screen pixels (full-range BGRA) to video-range planar 4:2:0, with the
// BT.709 or BT.601 matrix; each chroma sample is the mean of its 2x2 block.
//
// This loop, which the compiler vectorises, is about five times as fast as
// swscale's conversion of a 1080p picture, which costs a quarter of what
// libx264 `superfast` spends coding it (bench/encode_bench.sh).
#pragma once

#include <cstdint>

namespace zem::encoder {

struct Yuv420Planes {
  std::uint8_t* y;
  std::uint8_t* u;
  std::uint8_t* v;
  int yStride, uStride, vStride;
};

// Converts the width x height picture at `bgra` (rows `stride` bytes apart).
// Odd sizes are fine: the last column and row count twice in their blocks.
void bgraToYuv420(const std::uint8_t* bgra, int stride, int width, int height, bool bt709, const Yuv420Planes& out);

}  // namespace zem::encoder
