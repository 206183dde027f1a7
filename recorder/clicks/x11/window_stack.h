// The windows on the screen as the X server stacks them, front to back: the
// root's mapped children, each a window manager's frame with the
// application's window inside it or a window on its own, override-redirect
// menus, popups and tooltips among them. A window manager's client list
// would leave those out.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "click_platform.h"

namespace zem::clicks::x11 {

struct StackEntry {
  xcb_window_t id = XCB_NONE;       // the root's child
  xcb_window_t client = XCB_NONE;   // the application's window: the one in the frame, else id
  Rect frame;                       // the root's child, in root coordinates
  Rect clientFrame;                 // the application's window, in root coordinates
  std::optional<std::int32_t> pid;  // _NET_WM_PID of the client, else of the frame
  std::optional<double> alpha;      // _NET_WM_WINDOW_OPACITY of the frame, else of the client
  bool overrideRedirect = false;
};

struct StackAtoms {
  xcb_atom_t wmState = XCB_NONE, wmPid = XCB_NONE, opacity = XCB_NONE;
};

// A _NET_WM_PID value as a process: none for 0 or past a process ID's range.
std::optional<std::int32_t> processId(std::optional<std::uint32_t> value);

// At most `limit` windows are looked at. Requests go out together, a round
// trip for the root's children and one for each level looked into frames.
std::vector<StackEntry> stackedWindows(xcb_connection_t* connection, xcb_window_t root, const StackAtoms& atoms,
                                       std::size_t limit);

}  // namespace zem::clicks::x11
