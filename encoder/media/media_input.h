// A writer's input for samples that come from a reader: stored samples
// passed through untouched (no settings; the format hint describes them),
// or sound encoded as its settings say (AAC, or 16-bit linear PCM).
//
// Threads: samples are appended from one thread at a time (the producer's
// serial queue); the muxing or encoding runs on the input's own thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/serial_queue.h"
#include "media/composition.h"
#include "media/media_settings.h"
#include "media/sample_buffer.h"

namespace zem::encoder::media {

class InputFlow;
class WriterState;
struct Container;

class MediaInput {
 public:
  struct Impl;
  // Samples as they are: video with the format hint of their track.
  static std::shared_ptr<MediaInput> passthrough(MediaType type, FormatDescription formatHint);
  // Sound encoded as `settings` say.
  static std::shared_ptr<MediaInput> audio(const AudioSettings& settings);
  ~MediaInput();
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  // As for a video input: room for a sample now and not ahead of the
  // writer's other inputs, or the writer stopped (an append then says so).
  bool isReadyForMoreMediaData() const;
  // False when the sample is refused (the writer is not writing, or the
  // input is finished).
  bool appendSampleBuffer(const SampleBuffer& sample);
  void markAsFinished();
  // Calls `block` on `queue` whenever the input can take more, until it is
  // marked finished.
  void requestMediaDataWhenReadyOnQueue(SerialQueue& queue, std::function<void()> block);

  // For the writer.
  int open(Container& container, std::shared_ptr<WriterState> state);
  void start();
  void waitUntilFinished();
  void close();
  // Once the muxer has completed the file at `path`: what the input knows
  // about it that the muxer could not write (how a composition's pieces are
  // shown). Gives 0 or an FFmpeg error code.
  int completeFile(const std::string& path);

 private:
  explicit MediaInput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem::encoder::media
