#include "x11/window_stack.h"

#include <algorithm>

#include "common/x11/xcb_support.h"

namespace zem::clicks::x11 {

namespace {

using zem::x11::Reply;

// Window managers put the client one or two levels inside their frame.
constexpr int kFrameDepth = 3;

std::optional<std::int32_t> asPid(const Reply<xcb_get_property_reply_t>& reply) {
  return processId(reply ? zem::x11::propertyValue32(*reply, XCB_ATOM_CARDINAL) : std::nullopt);
}

std::optional<double> asAlpha(const Reply<xcb_get_property_reply_t>& reply) {
  auto value = reply ? zem::x11::propertyValue32(*reply, XCB_ATOM_CARDINAL) : std::nullopt;
  if (!value) return std::nullopt;
  return double(*value) / 0xffffffffu;
}

bool hasProperty(const Reply<xcb_get_property_reply_t>& reply) { return reply && reply->type != XCB_NONE; }

std::vector<xcb_window_t> children(const Reply<xcb_query_tree_reply_t>& tree, std::size_t limit) {
  if (!tree) return {};
  xcb_window_t* ids = xcb_query_tree_children(tree.get());
  return {ids, ids + std::min<std::size_t>(xcb_query_tree_children_length(tree.get()), limit)};
}

struct PropertyCookies {
  xcb_get_property_cookie_t state, pid, opacity;
};

PropertyCookies askProperties(xcb_connection_t* connection, xcb_window_t window, const StackAtoms& atoms) {
  return {xcb_get_property(connection, 0, window, atoms.wmState, atoms.wmState, 0, 1),
          xcb_get_property(connection, 0, window, atoms.wmPid, XCB_ATOM_CARDINAL, 0, 1),
          xcb_get_property(connection, 0, window, atoms.opacity, XCB_ATOM_CARDINAL, 0, 1)};
}

// The frames' clients: for each frame, the first window with WM_STATE
// among its descendants, level by level.
void findClients(xcb_connection_t* connection, const StackAtoms& atoms, std::vector<StackEntry>& list,
                 const std::vector<std::size_t>& frames, std::size_t limit) {
  struct Search {
    std::size_t index;  // into list
    xcb_window_t window;
  };
  std::vector<Search> level;
  for (std::size_t index : frames) level.push_back({index, list[index].id});
  std::vector<bool> found(list.size(), false);
  for (int depth = 0; depth < kFrameDepth && !level.empty(); ++depth) {
    std::vector<xcb_query_tree_cookie_t> trees;
    for (const Search& search : level) trees.push_back(xcb_query_tree(connection, search.window));
    std::vector<Search> inside;
    for (std::size_t i = 0; i < level.size(); ++i) {
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, trees[i], nullptr));
      for (xcb_window_t child : children(tree, limit))
        if (inside.size() < limit) inside.push_back({level[i].index, child});
    }
    struct Cookies {
      PropertyCookies properties;
      xcb_get_geometry_cookie_t geometry;
      xcb_translate_coordinates_cookie_t origin;
    };
    std::vector<Cookies> cookies;
    for (const Search& search : inside)
      cookies.push_back({askProperties(connection, search.window, atoms), xcb_get_geometry(connection, search.window),
                         xcb_translate_coordinates(connection, search.window, list[search.index].id, 0, 0)});
    std::vector<Search> next;
    for (std::size_t i = 0; i < inside.size(); ++i) {
      Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(connection, cookies[i].properties.state, nullptr));
      Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(connection, cookies[i].properties.pid, nullptr));
      Reply<xcb_get_property_reply_t> opacity(
          xcb_get_property_reply(connection, cookies[i].properties.opacity, nullptr));
      Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, cookies[i].geometry, nullptr));
      Reply<xcb_translate_coordinates_reply_t> origin(
          xcb_translate_coordinates_reply(connection, cookies[i].origin, nullptr));
      std::size_t index = inside[i].index;
      if (found[index]) continue;
      if (!hasProperty(state) || !geometry || !origin) {
        next.push_back(inside[i]);
        continue;
      }
      found[index] = true;
      StackEntry& window = list[index];
      window.client = inside[i].window;
      window.clientFrame = {window.frame.x + origin->dst_x, window.frame.y + origin->dst_y, double(geometry->width),
                            double(geometry->height)};
      if (auto owner = asPid(pid)) window.pid = owner;
      // A compositing window manager reads the opacity from the frame; the
      // client's counts where the frame has none.
      if (!window.alpha) window.alpha = asAlpha(opacity);
    }
    level.clear();
    for (const Search& search : next)
      if (!found[search.index]) level.push_back(search);
  }
}

}  // namespace

std::optional<std::int32_t> processId(std::optional<std::uint32_t> value) {
  if (!value || *value == 0 || *value > 0x7fffffff) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

std::vector<StackEntry> stackedWindows(xcb_connection_t* connection, xcb_window_t root, const StackAtoms& atoms,
                                       std::size_t limit) {
  std::vector<StackEntry> list;
  if (!zem::x11::alive(connection)) return list;
  // Bottom to top.
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
  std::vector<xcb_window_t> ids = children(tree, limit);
  struct Cookies {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    PropertyCookies properties;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(ids.size());
  for (xcb_window_t id : ids)
    cookies.push_back({xcb_get_window_attributes(connection, id), xcb_get_geometry(connection, id),
                       askProperties(connection, id, atoms)});
  std::vector<std::size_t> frames;
  for (std::size_t i = ids.size(); i-- > 0;) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, cookies[i].attributes, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, cookies[i].geometry, nullptr));
    Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(connection, cookies[i].properties.state, nullptr));
    Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(connection, cookies[i].properties.pid, nullptr));
    Reply<xcb_get_property_reply_t> opacity(xcb_get_property_reply(connection, cookies[i].properties.opacity, nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !geometry) continue;
    StackEntry window;
    window.id = window.client = ids[i];
    window.overrideRedirect = attributes->override_redirect;
    // The position is the border's outer corner; the window starts inside it.
    window.frame = {double(geometry->x + geometry->border_width), double(geometry->y + geometry->border_width),
                    double(geometry->width), double(geometry->height)};
    window.clientFrame = window.frame;
    window.pid = asPid(pid);
    window.alpha = asAlpha(opacity);
    // Neither managed (WM_STATE) nor override-redirect nor owned: a window
    // manager's frame, with the client inside.
    if (!attributes->override_redirect && !hasProperty(state) && !window.pid) frames.push_back(list.size());
    list.push_back(window);
  }
  if (!frames.empty()) findClients(connection, atoms, list, frames, limit);
  return list;
}

}  // namespace zem::clicks::x11
