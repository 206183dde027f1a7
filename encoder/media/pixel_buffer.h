// Frame memory: pixel buffers lent out by a pool and returned to it when the
// last holder lets go, so a steady stream of frames reuses a few blocks.
#pragma once

#include <cstdint>
#include <memory>

namespace zem::encoder::media {

// Four bytes a pixel, in the order blue, green, red, alpha ('BGRA').
inline constexpr std::uint32_t pixelFormat32BGRA = 0x42475241;

// The picture behind a pixel buffer; only the media layer's implementation
// knows what it is.
struct Frame;

// One picture. Moving hands it on; destroying it gives its memory back to
// its pool once nobody else (an encoder, a queue) holds the picture.
//
// Threads: one holder at a time; share() from the holder's thread.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  explicit PixelBuffer(Frame* frame) : frame_(frame) {}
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

  Frame* frame() const { return frame_; }

 private:
  Frame* frame_ = nullptr;
};

// Buffers of one pixel format and size; every row starts 64-byte aligned.
// Safe to use from several threads.
class PixelBufferPool {
 public:
  struct Impl;
  // Nothing when the format is not one the layer knows (pixelFormat32BGRA)
  // or the size describes no picture it can hold.
  static std::shared_ptr<PixelBufferPool> create(std::uint32_t pixelFormatType, int width, int height);
  explicit PixelBufferPool(std::unique_ptr<Impl> impl);
  ~PixelBufferPool();
  PixelBufferPool(const PixelBufferPool&) = delete;
  PixelBufferPool& operator=(const PixelBufferPool&) = delete;

  // A buffer of the pool, or an empty one when memory runs out.
  PixelBuffer createPixelBuffer();

  int width() const;
  int height() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem::encoder::media
