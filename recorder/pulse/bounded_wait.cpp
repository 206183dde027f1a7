#include "bounded_wait.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace zem::recorder::pulse {

namespace {

struct Deadline {
  pa_threaded_mainloop* loop = nullptr;
  bool passed = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
  auto* deadline = static_cast<Deadline*>(user);
  deadline->passed = true;
  pa_threaded_mainloop_signal(deadline->loop, 0);
}

}  // namespace

bool waitOnServer(pa_threaded_mainloop* loop, pa_context* context, const std::function<bool()>& ready,
                  unsigned microseconds) {
  if (ready()) return true;
  Deadline deadline{loop};
  // On the monotonic clock: a change of the wall clock neither ends the
  // wait early nor stretches it.
  pa_time_event* event = pa_context_rttime_new(context, pa_rtclock_now() + microseconds, onDeadline, &deadline);
  if (!event) return ready();
  while (!ready() && !deadline.passed) pa_threaded_mainloop_wait(loop);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
  api->time_free(event);
  return ready();
}

}  // namespace zem::recorder::pulse
