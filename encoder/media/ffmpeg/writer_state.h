// What a movie writer shares with its inputs: the status, the error that
// ended the writing, the container that their packets go into, and how far
// each input has come (so that none runs far ahead of the others).
//
// Threads: any; one lock guards the status, the container and the progress,
// so the inputs' threads interleave their packets through it. It never calls
// an input while holding it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/ffmpeg/ffmpeg_support.h"
#include "media/media_time.h"

namespace zem::encoder::media {

class WriterState {
 public:
  explicit WriterState(AVFormatContext* container) : container_(container) {}

  WriterStatus status() const;
  std::optional<std::string> error() const;
  void setStatus(WriterStatus status);

  // Moves a writing (or not yet started) writer to failed and keeps FFmpeg's
  // description of `code` (or `text`) as its error; a later failure keeps the
  // first one. Every input is told, so that producers waiting on one learn.
  void fail(int code);
  void failWith(const std::string& text);

  // Interleaving. Each input says how far (in seconds of media) it has been
  // given samples; one that is more than `kAheadSeconds` past the slowest
  // other unfinished input is not ready, so the muxer never holds more than
  // that much of one track waiting for another.
  static constexpr double kAheadSeconds = 1.0;
  int registerInput(std::function<void()> poke);
  void advance(int input, double seconds);
  void finishInput(int input);
  bool ahead(int input) const;

  // Hands one packet (times in `timeBase`) to the container for `stream`.
  // A refusal fails the writer. Gives 0, or the error code when the packet
  // was not taken (AVERROR_EXIT when the writer had stopped already).
  int writePacket(AVPacket* packet, AVRational timeBase, AVStream* stream);

 private:
  void pokeAll();

  mutable std::mutex mutex_;
  AVFormatContext* container_;
  WriterStatus status_ = WriterStatus::unknown;
  std::optional<std::string> error_;
  struct Progress {
    double seconds = 0;
    bool finished = false;
    std::function<void()> poke;  // the input may be ready now
  };
  std::vector<Progress> inputs_;
};

}  // namespace zem::encoder::media
