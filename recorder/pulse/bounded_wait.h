// Every wait on the sound server ends: a server that accepts a connection
// and then answers nothing (stopped, wedged, a socket nobody serves) must
// cost a few seconds, never the program.
#pragma once

#include <functional>

struct pa_context;
struct pa_threaded_mainloop;

namespace zem::recorder::pulse {

// How long one wait on the server may take: time for a busy server to
// answer (a few milliseconds normally, about 100 ms when it is loaded),
// short enough that a host asking `devices` of a stalled one is answered
// within a few seconds.
inline constexpr unsigned kServerWaitMicroseconds = 2'000'000;

// Waits on the threaded main loop of `context`, whose lock the caller holds,
// until `ready()` is true or the time is up; gives `ready()`.
bool waitOnServer(pa_threaded_mainloop* loop, pa_context* context, const std::function<bool()>& ready,
                  unsigned microseconds = kServerWaitMicroseconds);

}  // namespace zem::recorder::pulse
