#include "media/pixel_buffer.h"

#include <utility>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace zem::media {

namespace {

constexpr int rowAlignment = 64;

int alignUp(int value) { return (value + rowAlignment - 1) / rowAlignment * rowAlignment; }

}  // namespace

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  std::swap(frame_, other.frame_);
  return *this;
}

PixelBuffer::~PixelBuffer() { av_frame_free(&frame_); }

PixelBuffer PixelBuffer::share() const { return PixelBuffer(frame_ ? av_frame_clone(frame_) : nullptr); }

std::uint8_t* PixelBuffer::baseAddress() const { return frame_ ? frame_->data[0] : nullptr; }

std::int64_t PixelBuffer::bytesPerRow() const { return frame_ ? frame_->linesize[0] : 0; }

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(AVPixelFormat format, int width, int height) {
  if (av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0)
    return nullptr;
  std::shared_ptr<PixelBufferPool> pool(new PixelBufferPool(format, width, height));
  if (av_image_fill_linesizes(pool->linesizes_, format, width) < 0) return nullptr;
  ptrdiff_t strides[4] = {};
  for (int i = 0; i < 4; ++i) {
    pool->linesizes_[i] = alignUp(pool->linesizes_[i]);
    strides[i] = pool->linesizes_[i];
  }
  size_t planeSizes[4] = {};
  if (av_image_fill_plane_sizes(planeSizes, format, height, strides) < 0) return nullptr;
  size_t total = 0;
  for (size_t size : planeSizes) total += size;
  // Room for SIMD code that reads a little past the last row.
  total += rowAlignment;
  pool->pool_ = av_buffer_pool_init(total, av_buffer_alloc);
  if (!pool->pool_) return nullptr;
  return pool;
}

PixelBufferPool::~PixelBufferPool() { av_buffer_pool_uninit(&pool_); }

PixelBuffer PixelBufferPool::createPixelBuffer() {
  PixelBuffer buffer(av_frame_alloc());
  AVFrame* frame = buffer.frame();
  if (!frame) return {};
  frame->buf[0] = av_buffer_pool_get(pool_);
  if (!frame->buf[0]) return {};
  frame->format = format_;
  frame->width = width_;
  frame->height = height_;
  for (int i = 0; i < 4; ++i) frame->linesize[i] = linesizes_[i];
  if (av_image_fill_pointers(frame->data, format_, height_, frame->buf[0]->data, frame->linesize) < 0) return {};
  return buffer;
}

}  // namespace zem::media
