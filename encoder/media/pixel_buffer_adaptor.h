// Hands whole pictures to a video input, drawing their memory from a pool
// in the format the producer writes.
//
// Threads: used by the producer's thread alone.
#pragma once

#include <cstdint>
#include <memory>

#include "media/media_time.h"
#include "media/pixel_buffer.h"
#include "media/video_input.h"

namespace zem::encoder::media {

struct PixelBufferAttributes {
  std::uint32_t pixelFormatType = pixelFormat32BGRA;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

class PixelBufferAdaptor {
 public:
  PixelBufferAdaptor(std::shared_ptr<VideoInput> input, const PixelBufferAttributes& attributes)
      : input_(std::move(input)), attributes_(attributes) {}

  // Buffers of the attributes' format and size. Absent until the input's
  // writer has started, and for a format or size no buffer can have. Once
  // made, the pool stays, so a failing writer still reports the refused
  // frame itself.
  std::shared_ptr<PixelBufferPool> pixelBufferPool();

  // Queues the buffer on the input; see VideoInput::append.
  bool appendPixelBuffer(const PixelBuffer& buffer, Time presentationTime) {
    return input_->append(buffer, presentationTime);
  }

 private:
  std::shared_ptr<VideoInput> input_;
  PixelBufferAttributes attributes_;
  std::shared_ptr<PixelBufferPool> pool_;
};

}  // namespace zem::encoder::media
