#include "media/movie_writer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include "media/writer_state.h"

namespace zem::media {

std::unique_ptr<MovieWriter> MovieWriter::create(const std::string& path, FileType type) {
  AVFormatContext* container = nullptr;
  const char* format = type == FileType::quickTimeMovie ? "mov" : "mp4";
  if (avformat_alloc_output_context2(&container, nullptr, format, nullptr) < 0 || !container) return nullptr;
  // The "file:" protocol keeps FFmpeg from reading a path such as "a:b"
  // as a URL of another protocol.
  if (avio_open(&container->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE) < 0) {
    avformat_free_context(container);
    return nullptr;
  }
  return std::unique_ptr<MovieWriter>(new MovieWriter(container));
}

MovieWriter::MovieWriter(AVFormatContext* container)
    : container_(container), state_(std::make_shared<WriterState>(container)) {}

MovieWriter::~MovieWriter() {
  if (finisher_.joinable()) finisher_.join();
  for (auto& input : inputs_) input->close();
  avio_closep(&container_->pb);
  avformat_free_context(container_);
}

void MovieWriter::addInput(std::shared_ptr<VideoInput> input) {
  if (state_->status() == WriterStatus::unknown) inputs_.push_back(std::move(input));
}

bool MovieWriter::startWriting() {
  if (state_->status() != WriterStatus::unknown) return false;
  for (auto& input : inputs_) {
    int result = input->open(container_, state_);
    if (result < 0) {
      state_->fail(result);
      return false;
    }
  }
  int result = avformat_write_header(container_, nullptr);
  if (result < 0) {
    state_->fail(result);
    return false;
  }
  state_->setStatus(WriterStatus::writing);
  for (auto& input : inputs_) input->start();
  return true;
}

void MovieWriter::startSession(Time start) {
  for (auto& input : inputs_) input->startSession(start);
}

void MovieWriter::finishWriting(std::function<void()> completion) {
  if (finisher_.joinable()) return;
  finisher_ = std::thread([this, completion = std::move(completion)] {
    finish();
    completion();
  });
}

void MovieWriter::finish() {
  for (auto& input : inputs_) input->markAsFinished();
  for (auto& input : inputs_) input->waitUntilFinished();
  if (state_->status() != WriterStatus::writing) {
    state_->fail(AVERROR(EINVAL));  // finishing a writer that never started
    return;
  }
  int result = av_write_trailer(container_);
  if (result >= 0) result = avio_closep(&container_->pb);
  if (result < 0)
    state_->fail(result);
  else
    state_->setStatus(WriterStatus::completed);
}

WriterStatus MovieWriter::status() const { return state_->status(); }

std::optional<std::string> MovieWriter::error() const { return state_->error(); }

}  // namespace zem::media
