#include "media/ffmpeg/writer_state.h"

#include "common/ffmpeg/ffmpeg_support.h"

namespace zem::encoder::media {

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

void WriterState::fail(int code) { failWith(ffmpeg::describe(code)); }

void WriterState::failWith(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    if (status_ != WriterStatus::unknown && status_ != WriterStatus::writing) return;
    status_ = WriterStatus::failed;
    error_ = text;
  }
  pokeAll();
}

int WriterState::registerInput(std::function<void()> poke) {
  std::lock_guard lock(mutex_);
  inputs_.push_back({0, false, std::move(poke)});
  return static_cast<int>(inputs_.size()) - 1;
}

void WriterState::advance(int input, double seconds) {
  {
    std::lock_guard lock(mutex_);
    if (input < 0 || input >= int(inputs_.size()) || seconds <= inputs_[std::size_t(input)].seconds) return;
    inputs_[std::size_t(input)].seconds = seconds;
  }
  if (inputs_.size() > 1) pokeAll();
}

void WriterState::finishInput(int input) {
  {
    std::lock_guard lock(mutex_);
    if (input < 0 || input >= int(inputs_.size())) return;
    inputs_[std::size_t(input)].finished = true;
  }
  pokeAll();
}

bool WriterState::ahead(int input) const {
  std::lock_guard lock(mutex_);
  if (input < 0 || input >= int(inputs_.size())) return false;
  const double mine = inputs_[std::size_t(input)].seconds;
  for (std::size_t i = 0; i < inputs_.size(); ++i)
    if (int(i) != input && !inputs_[i].finished && mine > inputs_[i].seconds + kAheadSeconds) return true;
  return false;
}

void WriterState::pokeAll() {
  std::vector<std::function<void()>> pokes;
  {
    std::lock_guard lock(mutex_);
    for (const auto& input : inputs_)
      if (input.poke) pokes.push_back(input.poke);
  }
  for (auto& poke : pokes) poke();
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

}  // namespace zem::encoder::media
