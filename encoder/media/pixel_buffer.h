// Frame memory: pixel buffers lent out by a pool and returned to it when the
// last holder lets go, so a steady stream of frames reuses a few blocks.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVBufferPool;
struct AVFrame;

namespace zem::media {

// One picture. Moving hands it on; destroying it gives its memory back to
// its pool once nobody else (an encoder, a queue) holds the picture.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  explicit PixelBuffer(AVFrame* frame) : frame_(frame) {}
  PixelBuffer(PixelBuffer&& other) noexcept : frame_(other.frame_) { other.frame_ = nullptr; }
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer();

  explicit operator bool() const { return frame_ != nullptr; }
  // A second holder of the same picture (no pixels are copied).
  PixelBuffer share() const;

  // The first row of the first plane and its stride, which may exceed the
  // width times the bytes per pixel.
  std::uint8_t* baseAddress() const;
  std::int64_t bytesPerRow() const;

  AVFrame* frame() const { return frame_; }

 private:
  AVFrame* frame_ = nullptr;
};

// Buffers of one pixel format and size; every row starts 64-byte aligned.
// Safe to use from several threads.
class PixelBufferPool {
 public:
  // Nothing when the format and size describe no picture FFmpeg can hold.
  static std::shared_ptr<PixelBufferPool> create(AVPixelFormat format, int width, int height);
  ~PixelBufferPool();
  PixelBufferPool(const PixelBufferPool&) = delete;
  PixelBufferPool& operator=(const PixelBufferPool&) = delete;

  // A buffer of the pool, or an empty one when memory runs out.
  PixelBuffer createPixelBuffer();

  AVPixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  PixelBufferPool(AVPixelFormat format, int width, int height) : format_(format), width_(width), height_(height) {}

  AVPixelFormat format_;
  int width_, height_;
  int linesizes_[4] = {};
  AVBufferPool* pool_ = nullptr;
};

}  // namespace zem::media
