#include "media/video_input.h"

#include "media/ffmpeg/input_flow.h"
#include "media/ffmpeg/video_encoder.h"
#include "media/ffmpeg/writer_state.h"

namespace zem::encoder::media {

std::shared_ptr<VideoInput> VideoInput::create(const VideoSettings& settings) {
  return std::shared_ptr<VideoInput>(new VideoInput(settings));
}

VideoInput::VideoInput(const VideoSettings& settings)
    : settings_(settings), flow_(std::make_shared<InputFlow>(queueCapacity)) {}

VideoInput::~VideoInput() { close(); }

bool VideoInput::isReadyForMoreMediaData() const { return flow_->ready(); }

void VideoInput::markAsFinished() {
  VideoEncoder* encoder = encoder_.get();
  auto state = state_;
  flow_->finish(encoder && state ? InputFlow::Work([encoder, state] { return encoder->flush(*state); }) : nullptr);
}

WriterStatus VideoInput::writerStatus() const { return flow_->writerStatus(); }

bool VideoInput::append(const PixelBuffer& buffer, Time time) {
  ZEM_CHECK(producer_.holds(), "frames come to a video input from one thread");
  if (!buffer || time.timescale <= 0 || !encoder_) return false;
  const AVRational timeBase = encoder_->timeBase();
  const std::int64_t pts = av_rescale_q(time.value, {1, time.timescale}, timeBase) -
                           av_rescale_q(sessionStart_.value, {1, sessionStart_.timescale}, timeBase);
  PixelBuffer held = buffer.share();
  if (!held) return false;
  VideoEncoder* encoder = encoder_.get();
  // Converted here, on the appending thread, while the encoding thread is
  // still busy with the frame before: the two stages overlap. The source
  // picture goes back to its pool as soon as it is converted.
  PixelBuffer converted;
  const int prepared = encoder->prepare(std::move(held), converted);
  auto picture = std::make_shared<PixelBuffer>(std::move(converted));
  auto state = state_;
  return flow_->push(
      [encoder, picture, pts, state, prepared] {
        if (prepared < 0) return prepared;
        return encoder->encode(std::move(*picture), pts, *state);
      },
      double(time.value) / time.timescale);
}

void VideoInput::requestMediaDataWhenReadyOnQueue(SerialQueue& queue, std::function<void()> block) {
  flow_->request(queue, std::move(block));
}

int VideoInput::open(Container& container, std::shared_ptr<WriterState> state) {
  state_ = state;
  flow_->attach(std::move(state));
  return VideoEncoder::open(settings_, container.context.get(), encoder_);
}

void VideoInput::start() { flow_->start(); }

void VideoInput::startSession(Time start) {
  if (start.timescale > 0) sessionStart_ = start;
}

void VideoInput::waitUntilFinished() { flow_->waitUntilFinished(); }

void VideoInput::close() {
  flow_->close();
  encoder_.reset();
}

}  // namespace zem::encoder::media
