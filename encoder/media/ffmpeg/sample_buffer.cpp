#include "media/sample_buffer.h"

#include "media/ffmpeg/ffmpeg_types.h"

namespace zem::media {

Time SampleBuffer::presentationTime() const { return sample_ ? sample_->time : Time{}; }

PixelBuffer SampleBuffer::imageBuffer() const {
  if (!sample_ || sample_->kind != Sample::Kind::picture) return {};
  return sample_->picture.share();
}

}  // namespace zem::media
