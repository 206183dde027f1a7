// What a movie writer shares with its inputs: the status, the error that
// ended the writing, and the container that their packets go into.
//
// Threads: any; one lock guards the status and the container, so the
// inputs' encoding threads interleave their packets through it.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "common/ffmpeg/ffmpeg_support.h"
#include "media/media_time.h"

namespace zem::media {

class WriterState {
 public:
  explicit WriterState(AVFormatContext* container) : container_(container) {}

  WriterStatus status() const;
  std::optional<std::string> error() const;
  void setStatus(WriterStatus status);

  // Moves a writing (or not yet started) writer to failed and keeps FFmpeg's
  // description of `code` as its error; a later failure keeps the first one.
  void fail(int code);

  // Hands one packet (times in `timeBase`) to the container for `stream`.
  // A refusal fails the writer. Gives 0, or the error code when the packet
  // was not taken (AVERROR_EXIT when the writer had stopped already).
  int writePacket(AVPacket* packet, AVRational timeBase, AVStream* stream);

 private:
  mutable std::mutex mutex_;
  AVFormatContext* container_;
  WriterStatus status_ = WriterStatus::unknown;
  std::optional<std::string> error_;
};

}  // namespace zem::media
