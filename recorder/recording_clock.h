// Time as a recording keeps it: the wall clock its audio is stamped with,
// and the ticks that run on its write queue (the levels, the silence that
// keeps a lost track on time). The program hands in the system's clock;
// tests hand in a simulated one (sim/sim_clock.h) and move its time
// themselves, so that nothing in them sleeps.
//
// Threads: now() from any thread (the capture threads stamp with it);
// repeat() from any thread; a tick and its cancel on the queue it runs on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/serial_queue.h"

namespace zem::recorder {

// Stops a repeating tick; called on the tick's queue. A tick already due
// does not run after it.
using CancelTick = std::function<void()>;

class RecordingClock {
 public:
  virtual ~RecordingClock() = default;
  // Seconds since 1970.
  virtual double now() = 0;
  // Seconds on a clock that only ever runs forward at a steady pace (what a
  // device's pace is measured against).
  virtual double monotonic() = 0;
  // Runs `tick` on `queue` every `interval`, the first time one interval
  // from now, each on its own deadline (a late tick does not delay the
  // next ones).
  virtual CancelTick repeat(SerialQueue& queue, std::chrono::milliseconds interval, std::function<void()> tick) = 0;
};

// The system's wall clock, and ticks on the queue's own timers.
std::unique_ptr<RecordingClock> systemClock();

}  // namespace zem::recorder
