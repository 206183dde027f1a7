// What the X11 backends share: owners of XCB's replies, properties, the
// frontmost window and a window's class.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zem::x11 {

template <typename T>
struct ReplyFree {
  void operator()(T* reply) const { std::free(reply); }
};
// A reply, freed as XCB wants.
template <typename T>
using Reply = std::unique_ptr<T, ReplyFree<T>>;

// True while the connection works: once the server has gone, every request
// answers nothing.
bool alive(xcb_connection_t* connection);

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name);

// A window's property of `type` (or any type), at most `longs` 32-bit units
// of it; nothing when the window has none.
Reply<xcb_get_property_reply_t> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type, std::uint32_t longs);
std::string_view propertyBytes(const xcb_get_property_reply_t& reply);
// The first 32-bit value of a property of `type` (CARDINAL, WINDOW).
std::optional<std::uint32_t> propertyValue32(const xcb_get_property_reply_t& reply, xcb_atom_t type);
// A property holding one 32-bit value of `type`.
std::optional<std::uint32_t> property32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                        xcb_atom_t type);

// The frontmost window: the one `_NET_ACTIVE_WINDOW` (`activeWindow`)
// names, or without a window manager the top-level window holding the
// input focus. XCB_NONE when there is none.
xcb_window_t frontWindow(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t activeWindow);

// The class part of the window's WM_CLASS, as UTF-8 (it is stored in
// Latin-1); nothing when the window has no WM_CLASS or no class in it.
std::optional<std::string> windowClass(xcb_connection_t* connection, xcb_window_t window);

// The atoms a title is read through, interned once per connection.
struct TitleAtoms {
  xcb_atom_t netWmName = XCB_NONE, utf8String = XCB_NONE, compoundText = XCB_NONE;
};
TitleAtoms titleAtoms(xcb_connection_t* connection);

// The window's title as UTF-8: _NET_WM_NAME, else WM_NAME in whichever
// encoding it names; nothing when it has neither. Cut at 64 KiB.
std::optional<std::string> windowTitle(xcb_connection_t* connection, xcb_window_t window, const TitleAtoms& atoms);

}  // namespace zem::x11
