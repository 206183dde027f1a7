#include "media/pixel_buffer_adaptor.h"

#include <climits>

namespace zem::encoder::media {

std::shared_ptr<PixelBufferPool> PixelBufferAdaptor::pixelBufferPool() {
  if (pool_) return pool_;
  if (input_->writerStatus() != WriterStatus::writing) return nullptr;
  if (attributes_.pixelFormatType != pixelFormat32BGRA || attributes_.width <= 0 || attributes_.height <= 0 ||
      attributes_.width > INT_MAX || attributes_.height > INT_MAX)
    return nullptr;
  pool_ = PixelBufferPool::create(attributes_.pixelFormatType, static_cast<int>(attributes_.width),
                                  static_cast<int>(attributes_.height));
  return pool_;
}

}  // namespace zem::encoder::media
