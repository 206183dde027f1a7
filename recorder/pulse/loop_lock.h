// The threaded main loop's lock, held for a scope.
#pragma once

#include <pulse/thread-mainloop.h>

namespace zem::recorder::pulse {

class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace zem::recorder::pulse
