#include "picture_pool.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace zem::encoder {

namespace {

constexpr int kRowAlignment = 64;

}  // namespace

bool makePicturePool(PicturePool& pool, AVPixelFormat format, int width, int height) {
  if (av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0) return false;
  pool.format = format;
  pool.width = width;
  pool.height = height;
  if (av_image_fill_linesizes(pool.linesizes, format, width) < 0) return false;
  ptrdiff_t strides[4] = {};
  for (int i = 0; i < 4; ++i) {
    pool.linesizes[i] = (pool.linesizes[i] + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    strides[i] = pool.linesizes[i];
  }
  size_t planes[4] = {};
  if (av_image_fill_plane_sizes(planes, format, height, strides) < 0) return false;
  // Room for SIMD code that reads a little past the last row.
  size_t total = kRowAlignment;
  for (size_t size : planes) total += size;
  pool.pool.reset(av_buffer_pool_init(total, av_buffer_alloc));
  return pool.pool != nullptr;
}

ffmpeg::FramePtr pictureFrom(PicturePool& pool) {
  ffmpeg::FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->buf[0] = av_buffer_pool_get(pool.pool.get());
  if (!frame->buf[0]) return nullptr;
  frame->format = pool.format;
  frame->width = pool.width;
  frame->height = pool.height;
  for (int i = 0; i < 4; ++i) frame->linesize[i] = pool.linesizes[i];
  if (av_image_fill_pointers(frame->data, pool.format, pool.height, frame->buf[0]->data, frame->linesize) < 0)
    return nullptr;
  return frame;
}

}  // namespace zem::encoder
