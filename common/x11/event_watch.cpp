#include "common/x11/event_watch.h"

#include <cstdlib>

#include "common/x11/xcb_support.h"

namespace zem::x11 {

EventWatch::EventWatch(MainLoop& loop, xcb_connection_t* connection, Handler handler)
    : connection_(connection),
      handler_(std::move(handler)),
      descriptor_(loop.context(), xcb_get_file_descriptor(connection)) {
  // Events may already wait in the connection's queue, read with a reply:
  // the socket will not wake the loop for those.
  loop.post([this] {
    drain();
    if (alive(connection_)) arm();
  });
}

EventWatch::~EventWatch() { descriptor_.release(); }

void EventWatch::drain() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    handler_(*event);
    std::free(event);
  }
}

void EventWatch::arm() {
  descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& error) {
    if (error) return;
    drain();
    if (alive(connection_)) arm();
  });
}

}  // namespace zem::x11
