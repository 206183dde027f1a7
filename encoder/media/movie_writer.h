// A movie file being written: a container (MPEG-4 or QuickTime) with the
// inputs that feed it, started, fed and finished in the background.
//
// Threads: created, started and finished from one thread; the completion
// handler runs on the writer's own finisher thread; status() and error()
// may be asked from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/media_input.h"
#include "media/media_time.h"
#include "media/video_input.h"

namespace zem::encoder::media {

class WriterState;
struct Container;

enum class FileType { mpeg4, quickTimeMovie };

class MovieWriter {
 public:
  // A writer for a new file at `path`, a file-system path taken as it is
  // (never a URL). Nothing when the file cannot be opened for writing, or
  // when what is at the path is no regular file (a pipe, a device, a socket).
  static std::unique_ptr<MovieWriter> create(const std::string& path, FileType type);
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  void addInput(std::shared_ptr<VideoInput> input);
  void addInput(std::shared_ptr<MediaInput> input);
  // MPEG-4 and QuickTime: the index before the media, so that a player can
  // start before the whole file has arrived.
  void setShouldOptimizeForNetworkUse(bool optimize);
  // Opens the inputs' encoders and writes the file's header. False when the
  // writer does not start; its error then says why.
  bool startWriting();
  // Frames are presented relative to this time.
  void startSession(Time start);
  // Marks the inputs finished, drains them and completes the file in the
  // background; `completion` is called once, on a thread of the writer's
  // own, when the status is completed or failed.
  void finishWriting(std::function<void()> completion);

  WriterStatus status() const;
  // FFmpeg's description of the error that stopped the writer, if any.
  std::optional<std::string> error() const;

 private:
  MovieWriter(std::unique_ptr<Container> container, std::string path);
  void finish();

  std::unique_ptr<Container> container_;
  std::string path_;
  std::shared_ptr<WriterState> state_;
  // In the order they were added: the streams of the file follow it.
  struct Input {
    std::shared_ptr<VideoInput> video;
    std::shared_ptr<MediaInput> media;
  };
  std::vector<Input> inputs_;
  bool optimizeForNetwork_ = false;
  std::thread finisher_;
};

}  // namespace zem::encoder::media
