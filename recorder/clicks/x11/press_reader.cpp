#include "x11/press_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xinput.h>

#include <cerrno>
#include <cstdlib>

#include "common/x11/xcb_support.h"

namespace zem::clicks::x11 {

using zem::x11::alive;
using zem::x11::Reply;

PressReader::PressReader(std::function<void(const ButtonPress&)> onPress, std::function<void()> onGone)
    : onPress_(std::move(onPress)), onGone_(std::move(onGone)) {
  int screenNumber = 0;
  connection_ = xcb_connect(nullptr, &screenNumber);
  if (!alive(connection_)) return;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return;
  root_ = screens.data->root;
  const xcb_query_extension_reply_t* input = xcb_get_extension_data(connection_, &xcb_input_id);
  if (!input || !input->present) return;
  // Raw events come to the root whatever window is under the pointer and
  // whoever holds a grab (XInput 2.1).
  Reply<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr));
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1)) return;
  inputOpcode_ = input->major_opcode;
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
  xcb_input_xi_select_events(connection_, root_, 1, &select.head);
  xcb_flush(connection_);
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { readPresses(); });
}

PressReader::~PressReader() {
  if (thread_.joinable()) {
    char stop = 0;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  if (connection_) xcb_disconnect(connection_);
}

void PressReader::readPresses() {
  pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    // Events read along with a reply wait in the queue: the socket will
    // not say so.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      handle(*event);
      std::free(event);
    }
    // The server went away: nothing more will come.
    if (!alive(connection_)) {
      onGone_();
      return;
    }
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
  }
}

void PressReader::handle(const xcb_generic_event_t& event) {
  if ((event.response_type & 0x7f) != XCB_GE_GENERIC) return;
  auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
  if (generic.extension != inputOpcode_ || generic.event_type != XCB_INPUT_RAW_BUTTON_PRESS) return;
  auto& raw = reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event);
  if (raw.detail != 1 && raw.detail != 3) return;  // middle, wheel and others
  // Raw events carry no position: the pointer now, a moment after the
  // press, before any press behind it is looked at.
  Reply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  if (!pointer) return;
  onPress_({raw.detail, raw.time, double(pointer->root_x), double(pointer->root_y)});
}

}  // namespace zem::clicks::x11
