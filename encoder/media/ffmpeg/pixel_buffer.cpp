#include "media/pixel_buffer.h"

#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "media/ffmpeg/ffmpeg_types.h"

namespace zem::encoder::media {

namespace {

constexpr int rowAlignment = 64;

int alignUp(int value) { return (value + rowAlignment - 1) / rowAlignment * rowAlignment; }

}  // namespace

struct PixelBufferPool::Impl {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0, height = 0;
  int linesizes[4] = {};
  ffmpeg::BufferPoolPtr pool;
};

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  std::swap(frame_, other.frame_);
  return *this;
}

PixelBuffer::~PixelBuffer() {
  AVFrame* frame = avFrame(*this);
  av_frame_free(&frame);
}

PixelBuffer PixelBuffer::share() const { return pixelBuffer(frame_ ? av_frame_clone(avFrame(*this)) : nullptr); }

std::uint8_t* PixelBuffer::baseAddress() const { return frame_ ? avFrame(*this)->data[0] : nullptr; }

std::int64_t PixelBuffer::bytesPerRow() const { return frame_ ? avFrame(*this)->linesize[0] : 0; }

std::shared_ptr<PixelBufferPool> makePixelBufferPool(AVPixelFormat format, int width, int height) {
  if (av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0) return nullptr;
  auto impl = std::make_unique<PixelBufferPool::Impl>();
  impl->format = format;
  impl->width = width;
  impl->height = height;
  if (av_image_fill_linesizes(impl->linesizes, format, width) < 0) return nullptr;
  ptrdiff_t strides[4] = {};
  for (int i = 0; i < 4; ++i) {
    impl->linesizes[i] = alignUp(impl->linesizes[i]);
    strides[i] = impl->linesizes[i];
  }
  size_t planeSizes[4] = {};
  if (av_image_fill_plane_sizes(planeSizes, format, height, strides) < 0) return nullptr;
  size_t total = 0;
  for (size_t size : planeSizes) total += size;
  // Room for SIMD code that reads a little past the last row.
  total += rowAlignment;
  impl->pool.reset(av_buffer_pool_init(total, av_buffer_alloc));
  if (!impl->pool) return nullptr;
  return std::make_shared<PixelBufferPool>(std::move(impl));
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(std::uint32_t pixelFormatType, int width, int height) {
  if (pixelFormatType != pixelFormat32BGRA) return nullptr;
  return makePixelBufferPool(AV_PIX_FMT_BGRA, width, height);
}

PixelBufferPool::PixelBufferPool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PixelBufferPool::~PixelBufferPool() = default;

int PixelBufferPool::width() const { return impl_->width; }

int PixelBufferPool::height() const { return impl_->height; }

PixelBuffer PixelBufferPool::createPixelBuffer() {
  PixelBuffer buffer = pixelBuffer(av_frame_alloc());
  AVFrame* frame = avFrame(buffer);
  if (!frame) return {};
  frame->buf[0] = av_buffer_pool_get(impl_->pool.get());
  if (!frame->buf[0]) return {};
  frame->format = impl_->format;
  frame->width = impl_->width;
  frame->height = impl_->height;
  for (int i = 0; i < 4; ++i) frame->linesize[i] = impl_->linesizes[i];
  if (av_image_fill_pointers(frame->data, impl_->format, impl_->height, frame->buf[0]->data, frame->linesize) < 0)
    return {};
  return buffer;
}

}  // namespace zem::encoder::media
