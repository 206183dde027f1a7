#include "media/ffmpeg/writer_state.h"

#include "common/ffmpeg/ffmpeg_support.h"

namespace zem::media {

WriterStatus WriterState::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<std::string> WriterState::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void WriterState::setStatus(WriterStatus status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void WriterState::fail(int code) {
  std::lock_guard lock(mutex_);
  if (status_ != WriterStatus::unknown && status_ != WriterStatus::writing) return;
  status_ = WriterStatus::failed;
  error_ = ffmpeg::describe(code);
}

int WriterState::writePacket(AVPacket* packet, AVRational timeBase, AVStream* stream) {
  std::unique_lock lock(mutex_);
  if (status_ != WriterStatus::writing) return AVERROR_EXIT;
  av_packet_rescale_ts(packet, timeBase, stream->time_base);
  packet->stream_index = stream->index;
  int result = av_interleaved_write_frame(container_, packet);
  if (result >= 0) return 0;
  lock.unlock();
  fail(result);
  return result;
}

}  // namespace zem::media
