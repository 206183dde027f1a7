#include "media/sample_buffer.h"

#include "media/ffmpeg/ffmpeg_types.h"

namespace zem::encoder::media {

Time SampleBuffer::presentationTime() const { return sample_ ? sample_->time : Time{}; }

PixelBuffer SampleBuffer::imageBuffer() const {
  if (!sample_ || sample_->kind != Sample::Kind::picture) return {};
  return sample_->picture.share();
}

int allocateSound(AVFrame* frame, AVSampleFormat format, int rate, const AVChannelLayout& layout, int samples) {
  frame->format = format;
  frame->sample_rate = rate;
  int result = av_channel_layout_copy(&frame->ch_layout, &layout);
  if (result < 0) return result;
  frame->nb_samples = samples;
  return av_frame_get_buffer(frame, 0);
}

}  // namespace zem::encoder::media
