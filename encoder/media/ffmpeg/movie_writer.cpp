#include "media/movie_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/ffmpeg/ffmpeg_types.h"
#include "media/ffmpeg/writer_state.h"

namespace zem::encoder::media {

namespace {

// A movie goes into a regular file, new or old. Opening a pipe for writing
// waits for a reader for ever, and a device or socket holds no movie; the
// look is made on a descriptor opened without waiting, so nothing that
// turns up at the path meanwhile can make the real open block.
bool isFileToWrite(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular;
}

}  // namespace

std::unique_ptr<MovieWriter> MovieWriter::create(const std::string& path, FileType type) {
  if (!isFileToWrite(path)) return nullptr;
  AVFormatContext* made = nullptr;
  const char* format = type == FileType::quickTimeMovie ? "mov" : "mp4";
  // The "file:" protocol keeps FFmpeg from reading a path such as "a:b"
  // as a URL of another protocol; the muxer opens the file again by this
  // name to move the index to the front.
  const std::string url = "file:" + path;
  if (avformat_alloc_output_context2(&made, nullptr, format, url.c_str()) < 0 || !made) return nullptr;
  auto container = std::make_unique<Container>();
  container->context.reset(made);
  if (avio_open(&made->pb, url.c_str(), AVIO_FLAG_WRITE) < 0) return nullptr;
  return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(container), path));
}

MovieWriter::MovieWriter(std::unique_ptr<Container> container, std::string path)
    : container_(std::move(container)),
      path_(std::move(path)),
      state_(std::make_shared<WriterState>(container_->context.get())) {}

MovieWriter::~MovieWriter() {
  if (finisher_.joinable()) finisher_.join();
  for (auto& input : inputs_) {
    if (input.video) input.video->close();
    if (input.media) input.media->close();
  }
}

void MovieWriter::addInput(std::shared_ptr<VideoInput> input) {
  if (state_->status() == WriterStatus::unknown) inputs_.push_back({std::move(input), nullptr});
}

void MovieWriter::addInput(std::shared_ptr<MediaInput> input) {
  if (state_->status() == WriterStatus::unknown) inputs_.push_back({nullptr, std::move(input)});
}

void MovieWriter::setShouldOptimizeForNetworkUse(bool optimize) { optimizeForNetwork_ = optimize; }

bool MovieWriter::startWriting() {
  if (state_->status() != WriterStatus::unknown) return false;
  for (auto& input : inputs_) {
    int result = input.video ? input.video->open(*container_, state_) : input.media->open(*container_, state_);
    if (result < 0) {
      state_->fail(result);
      return false;
    }
  }
  AVDictionary* options = nullptr;
  if (optimizeForNetwork_) av_dict_set(&options, "movflags", "+faststart", 0);
  int result = avformat_write_header(container_->context.get(), &options);
  ffmpeg::DictionaryPtr unused(options);
  if (result < 0) {
    state_->fail(result);
    return false;
  }
  state_->setStatus(WriterStatus::writing);
  for (auto& input : inputs_) {
    if (input.video) input.video->start();
    if (input.media) input.media->start();
  }
  return true;
}

void MovieWriter::startSession(Time start) {
  for (auto& input : inputs_)
    if (input.video) input.video->startSession(start);
}

void MovieWriter::finishWriting(std::function<void()> completion) {
  if (finisher_.joinable()) return;
  finisher_ = std::thread([this, completion = std::move(completion)] {
    finish();
    completion();
  });
}

void MovieWriter::finish() {
  for (auto& input : inputs_) {
    if (input.video) input.video->markAsFinished();
    if (input.media) input.media->markAsFinished();
  }
  for (auto& input : inputs_) {
    if (input.video) input.video->waitUntilFinished();
    if (input.media) input.media->waitUntilFinished();
  }
  if (state_->status() != WriterStatus::writing) {
    state_->fail(AVERROR(EINVAL));  // finishing a writer that never started
    return;
  }
  int result = av_write_trailer(container_->context.get());
  if (result >= 0) result = avio_closep(&container_->context->pb);
  for (auto& input : inputs_)
    if (result >= 0 && input.media) result = input.media->completeFile(path_);
  if (result < 0)
    state_->fail(result);
  else
    state_->setStatus(WriterStatus::completed);
}

WriterStatus MovieWriter::status() const { return state_->status(); }

std::optional<std::string> MovieWriter::error() const { return state_->error(); }

}  // namespace zem::encoder::media
