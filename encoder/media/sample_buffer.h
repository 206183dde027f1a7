// A sample as it travels from a reader to a writer: a compressed packet, a
// stretch of decoded sound, or a picture, with its presentation time.
#pragma once

#include <memory>

#include "media/media_time.h"
#include "media/pixel_buffer.h"

namespace zem::encoder::media {

// What a sample holds; only the media layer's implementation knows.
struct Sample;

class SampleBuffer {
 public:
  SampleBuffer() = default;
  explicit SampleBuffer(std::shared_ptr<Sample> sample) : sample_(std::move(sample)) {}

  explicit operator bool() const { return sample_ != nullptr; }
  Time presentationTime() const;
  // A holder of the sample's picture, or an empty buffer when it has none.
  PixelBuffer imageBuffer() const;

  const std::shared_ptr<Sample>& sample() const { return sample_; }

 private:
  std::shared_ptr<Sample> sample_;
};

}  // namespace zem::encoder::media
