// Picture memory for a pipeline: pictures of one format and size whose
// memory goes back to the pool when the last holder (an encoder, say) lets
// go, so a steady stream of pictures reuses a few blocks instead of
// allocating (and faulting in) megabytes a frame.
#pragma once

#include "common/ffmpeg/ffmpeg_support.h"

namespace zem::encoder {

struct PicturePool {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0, height = 0;
  int linesizes[4] = {};
  ffmpeg::BufferPoolPtr pool;
};

// Every row of every plane starts 64-byte aligned. False for a size no
// picture can have, or when memory runs out.
bool makePicturePool(PicturePool& pool, AVPixelFormat format, int width, int height);

// A picture of the pool, or nothing when memory runs out.
ffmpeg::FramePtr pictureFrom(PicturePool& pool);

}  // namespace zem::encoder
