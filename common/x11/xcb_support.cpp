#include "common/x11/xcb_support.h"

#include <cstring>

#include "common/x11/window_text.h"

namespace zem::x11 {

bool alive(xcb_connection_t* connection) { return connection && !xcb_connection_has_error(connection); }

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  if (!alive(connection)) return XCB_NONE;
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : XCB_NONE;
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type, std::uint32_t longs) {
  if (!alive(connection) || window == XCB_NONE || name == XCB_NONE) return nullptr;
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, longs), nullptr));
  if (reply && reply->type == XCB_NONE) return nullptr;
  return reply;
}

std::string_view propertyBytes(const xcb_get_property_reply_t& reply) {
  return {static_cast<const char*>(xcb_get_property_value(&reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(&reply))};
}

std::optional<std::uint32_t> propertyValue32(const xcb_get_property_reply_t& reply, xcb_atom_t type) {
  if (reply.type != type || reply.format != 32 || xcb_get_property_value_length(&reply) < 4) return std::nullopt;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(&reply));
}

std::optional<std::uint32_t> property32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                        xcb_atom_t type) {
  auto reply = property(connection, window, name, type, 1);
  return reply ? propertyValue32(*reply, type) : std::nullopt;
}

xcb_window_t frontWindow(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t activeWindow) {
  if (auto active = property(connection, root, activeWindow, XCB_ATOM_WINDOW, 1))
    return propertyValue32(*active, XCB_ATOM_WINDOW).value_or(XCB_NONE);
  if (!alive(connection)) return XCB_NONE;
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return XCB_NONE;
  // The focus may be a child window: walk up to the one with WM_CLASS, or
  // to the child of the root. Trees are shallow; the bound stops a server
  // that answers nonsense.
  xcb_window_t window = focus->focus;
  for (int depth = 0; depth < 64 && window != XCB_NONE && window != root; ++depth) {
    if (property(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0)) return window;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return XCB_NONE;
    if (tree->parent == tree->root || tree->parent == XCB_NONE) return window;
    window = tree->parent;
  }
  return XCB_NONE;
}

std::optional<std::string> windowClass(xcb_connection_t* connection, xcb_window_t window) {
  auto reply = property(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024);
  if (!reply || reply->format != 8) return std::nullopt;
  // "instance\0class\0"
  std::string_view value = propertyBytes(*reply);
  std::size_t end = value.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  return windowText(value.substr(end + 1), TextEncoding::latin1);
}

TitleAtoms titleAtoms(xcb_connection_t* connection) {
  if (!alive(connection)) return {};
  static const char* const kNames[] = {"_NET_WM_NAME", "UTF8_STRING", "COMPOUND_TEXT"};
  xcb_intern_atom_cookie_t cookies[3];
  for (int i = 0; i < 3; ++i)
    cookies[i] = xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(kNames[i])), kNames[i]);
  xcb_atom_t atoms[3] = {XCB_NONE, XCB_NONE, XCB_NONE};
  for (int i = 0; i < 3; ++i) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
    if (reply) atoms[i] = reply->atom;
  }
  return {atoms[0], atoms[1], atoms[2]};
}

std::optional<std::string> windowTitle(xcb_connection_t* connection, xcb_window_t window, const TitleAtoms& atoms) {
  constexpr std::uint32_t kLongs = 16 * 1024;
  if (!alive(connection) || window == XCB_NONE) return std::nullopt;
  if (auto reply = property(connection, window, atoms.netWmName, atoms.utf8String, kLongs);
      reply && reply->type == atoms.utf8String && reply->format == 8)
    return windowText(propertyBytes(*reply), TextEncoding::utf8);
  auto reply = property(connection, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kLongs);
  if (!reply || reply->format != 8) return std::nullopt;
  if (reply->type == XCB_ATOM_STRING) return windowText(propertyBytes(*reply), TextEncoding::latin1);
  if (reply->type == atoms.utf8String) return windowText(propertyBytes(*reply), TextEncoding::utf8);
  if (reply->type == atoms.compoundText) return windowText(propertyBytes(*reply), TextEncoding::compoundText);
  return std::nullopt;
}

}  // namespace zem::x11
