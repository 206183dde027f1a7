// An X connection's events, handled on a main loop.
#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <memory>

#include <asio/posix/stream_descriptor.hpp>

#include "common/main_loop.h"

namespace zem::x11 {

class EventWatch {
 public:
  using Handler = std::function<void(const xcb_generic_event_t& event)>;
  // `handler` runs on `loop` for each event, those already queued by
  // earlier replies first. Once the connection has failed (the server went
  // away) the watch stops: its socket would read as ready for ever.
  EventWatch(MainLoop& loop, xcb_connection_t* connection, Handler handler);
  ~EventWatch();  // the descriptor stays the connection's
  EventWatch(const EventWatch&) = delete;
  EventWatch& operator=(const EventWatch&) = delete;

 private:
  void drain();
  void arm();

  xcb_connection_t* connection_;
  Handler handler_;
  asio::posix::stream_descriptor descriptor_;
};

}  // namespace zem::x11
