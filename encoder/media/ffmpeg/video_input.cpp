#include "media/video_input.h"

#include <chrono>

#include "media/ffmpeg/video_encoder.h"
#include "media/ffmpeg/writer_state.h"

namespace zem::media {

std::shared_ptr<VideoInput> VideoInput::create(const VideoSettings& settings) {
  return std::shared_ptr<VideoInput>(new VideoInput(settings));
}

VideoInput::VideoInput(const VideoSettings& settings) : settings_(settings) {}

VideoInput::~VideoInput() { close(); }

bool VideoInput::isReadyForMoreMediaData() const {
  std::lock_guard lock(mutex_);
  return started_ && !finished_ && !stopped_ && queue_.size() < queueCapacity &&
         state_->status() == WriterStatus::writing;
}

void VideoInput::markAsFinished() {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  finished_ = true;
  if (started_) {
    queue_.push_back({});
    queued_.notify_one();
  }
}

WriterStatus VideoInput::writerStatus() const {
  std::lock_guard lock(mutex_);
  return state_ ? state_->status() : WriterStatus::unknown;
}

bool VideoInput::append(const PixelBuffer& buffer, Time time) {
  ZEM_CHECK(producer_.holds(), "frames come to a video input from one thread");
  if (!buffer || time.timescale <= 0) return false;
  std::unique_lock lock(mutex_);
  if (!started_ || finished_) return false;
  // A failure elsewhere in the writer does not wake this wait, so it looks
  // at the writer's status now and then.
  auto canGoOn = [&] { return stopped_ || queue_.size() < queueCapacity || state_->status() != WriterStatus::writing; };
  while (!canGoOn()) dequeued_.wait_for(lock, std::chrono::milliseconds(10));
  if (stopped_ || state_->status() != WriterStatus::writing) return false;

  AVRational timeBase = encoder_->timeBase();
  std::int64_t pts = av_rescale_q(time.value, {1, time.timescale}, timeBase) -
                     av_rescale_q(sessionStart_.value, {1, sessionStart_.timescale}, timeBase);
  PixelBuffer held = buffer.share();
  if (!held) return false;
  queue_.push_back({std::move(held), pts});
  queued_.notify_one();
  return true;
}

int VideoInput::open(Container& container, std::shared_ptr<WriterState> state) {
  {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }
  return VideoEncoder::open(settings_, container.context.get(), encoder_);
}

void VideoInput::start() {
  std::lock_guard lock(mutex_);
  started_ = true;
  thread_ = std::thread([this] { run(); });
}

void VideoInput::startSession(Time start) {
  std::lock_guard lock(mutex_);
  if (start.timescale > 0) sessionStart_ = start;
}

void VideoInput::run() {
  for (;;) {
    Entry entry;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      entry = std::move(queue_.front());
      queue_.pop_front();
    }
    dequeued_.notify_all();
    bool last = !entry.buffer;
    int result = last ? encoder_->flush(*state_) : encoder_->encode(std::move(entry.buffer), entry.pts, *state_);
    if (result < 0) state_->fail(result);
    if (result < 0 || last) {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      queue_.clear();
      dequeued_.notify_all();
      return;
    }
  }
}

void VideoInput::waitUntilFinished() {
  if (thread_.joinable()) thread_.join();
}

void VideoInput::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    stopped_ = true;
    queued_.notify_all();
    dequeued_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  queue_.clear();
  encoder_.reset();
}

}  // namespace zem::media
