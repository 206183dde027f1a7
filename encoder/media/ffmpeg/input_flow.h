// What every writer input shares: a short queue of work between the
// producer and a thread of the input's own that encodes or muxes, readiness
// that is real back-pressure (room in the queue, not ahead of the other
// inputs, the writer writing), and the producer's block called on its
// serial queue whenever the input may take more.
//
// Threads: push() and finish() from the producer (the block's queue, or
// the thread that appends); the work runs on the input's thread; ready()
// and poke() from anywhere.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/serial_queue.h"
#include "media/ffmpeg/writer_state.h"

namespace zem::encoder::media {

class InputFlow : public std::enable_shared_from_this<InputFlow> {
 public:
  // One piece of work on the input's thread: 0, or an FFmpeg error code
  // that fails the writer.
  using Work = std::function<int()>;

  explicit InputFlow(std::size_t capacity) : capacity_(capacity) {}
  ~InputFlow();
  InputFlow(const InputFlow&) = delete;
  InputFlow& operator=(const InputFlow&) = delete;

  // For the writer: the state shared with it, then the thread.
  void attach(std::shared_ptr<WriterState> state);
  void start();

  // Started and not finished, and either the writer has stopped (an append
  // then tells the producer so) or there is room and the input is not
  // ahead of the others.
  bool ready() const;
  // Queues `work` for media at `seconds`; waits while the queue is full.
  // False when it is refused: not started, finished, or the writer stopped.
  bool push(Work work, double seconds);
  // No more work; `last` (may be empty) runs after everything queued.
  void finish(Work last);
  bool finished() const;
  WriterStatus writerStatus() const;

  // Calls `block` on `queue` whenever the input is ready, until finished.
  void request(SerialQueue& queue, std::function<void()> block);
  // Readiness may have changed: a waiting block is called if it is ready.
  void poke();

  // Returns once the thread has ended: everything done, or the writer failed.
  void waitUntilFinished();
  // Stops the thread at once; queued work is dropped.
  void close();

 private:
  void run();
  bool readyLocked() const;

  const std::size_t capacity_;
  std::shared_ptr<WriterState> state_;
  int id_ = -1;  // in the writer's interleaving
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable dequeued_;
  std::deque<Work> queue_;
  bool started_ = false, finished_ = false, stopped_ = false, closing_ = false;

  SerialQueue* requestQueue_ = nullptr;
  std::function<void()> block_;
  bool scheduled_ = false;
};

}  // namespace zem::encoder::media
