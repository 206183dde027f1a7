// A writer's video input: frames wait in a short queue until the input's
// encoding thread takes them, so readiness is real back-pressure and memory
// stays bounded however long the input runs.
//
// Threads: frames are appended from one producer thread (checked builds
// hold it to the first); readiness and the writer's status may be asked
// from any thread; markAsFinished comes from the producer or the writer's
// finisher. Conversion and encoding run on the input's own thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "common/checks.h"
#include "common/serial_queue.h"
#include "media/media_time.h"
#include "media/pixel_buffer.h"
#include "media/video_settings.h"

namespace zem::encoder::media {

class InputFlow;
class VideoEncoder;
class WriterState;
struct Container;

class VideoInput {
 public:
  // Frames that may wait for the encoding thread besides the one it is
  // converting. One keeps the thread fed while the producer reads and fills
  // the next frame; more would only hold memory (a 1080p frame is 8 MB), as
  // the encoders keep their own look-ahead.
  static constexpr std::size_t queueCapacity = 1;

  static std::shared_ptr<VideoInput> create(const VideoSettings& settings);
  ~VideoInput();
  VideoInput(const VideoInput&) = delete;
  VideoInput& operator=(const VideoInput&) = delete;

  const VideoSettings& settings() const { return settings_; }

  // True when a frame appended now would be taken without waiting: the
  // writer is writing, the input is not finished, the queue has room and the
  // input is not ahead of the writer's other inputs. Also true once the
  // writer has stopped, so that a producer's append finds out.
  bool isReadyForMoreMediaData() const;
  // No more frames will come; the encoder is drained once the queue is.
  void markAsFinished();

  // The status of the writer this input belongs to (unknown before).
  WriterStatus writerStatus() const;

  // Queues a frame presented at `time`. Waits while the queue is full;
  // false when the frame is refused: the writer is not writing (it failed,
  // say), or the input was marked finished.
  bool append(const PixelBuffer& buffer, Time time);

  // Calls `block` on `queue` whenever the input can take more, again and
  // again, until the input is marked finished.
  void requestMediaDataWhenReadyOnQueue(SerialQueue& queue, std::function<void()> block);

  // For the writer that adds the input: opens the encoder and adds its
  // stream to the container. 0 or an error code of the layer.
  int open(Container& container, std::shared_ptr<WriterState> state);
  void start();
  void startSession(Time start);
  // Returns once the encoding thread has ended: everything encoded and
  // drained, or the writing failed.
  void waitUntilFinished();
  // Stops the encoding thread at once and lets go of the encoder.
  void close();

 private:
  explicit VideoInput(const VideoSettings& settings);

  const VideoSettings settings_;
  std::shared_ptr<InputFlow> flow_;
  std::shared_ptr<WriterState> state_;
  std::unique_ptr<VideoEncoder> encoder_;
  Time sessionStart_;
  ThreadAffinity producer_;
};

}  // namespace zem::encoder::media
