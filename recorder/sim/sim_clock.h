// A simulated recording clock: time moves only when the test moves it, and
// every tick due on the way runs then, on its own queue, in time order.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>

#include "recording_clock.h"

namespace zem::recorder::sim {

class SimClock : public RecordingClock {
 public:
  explicit SimClock(double start = 1'800'000'000.0) : now_(start) {}
  double now() override { return now_.load(); }
  double monotonic() override { return now_.load(); }
  CancelTick repeat(SerialQueue& queue, std::chrono::milliseconds interval, std::function<void()> tick) override;
  // Moves time on by `by`; each tick due on the way runs on its queue at
  // its own moment (now() tells it), and this returns once they all have.
  // Not from a tick's queue.
  void advance(std::chrono::milliseconds by);

 private:
  struct Ticker {
    SerialQueue* queue;
    std::chrono::milliseconds interval;
    std::function<void()> tick;
    double due;
    bool cancelled = false;
  };
  std::atomic<double> now_;
  std::mutex mutex_;
  std::list<std::shared_ptr<Ticker>> tickers_;
};

}  // namespace zem::recorder::sim
