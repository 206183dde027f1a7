#include "x11/x11_desktop.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/x11/xcb_support.h"
#include "x11/desktop_scale.h"

namespace zem::glass::x11 {

namespace {

constexpr char kRegionAtom[] = "_KDE_NET_WM_BLUR_BEHIND_REGION";
constexpr char kSettingsAtom[] = "_XSETTINGS_SETTINGS";
// Far more than the settings and resources of any desktop: 64 KiB.
constexpr std::uint32_t kSettingsLongs = 16 * 1024;

using zem::x11::Reply;

std::string_view bytesOf(const Reply<xcb_get_property_reply_t>& property) {
  if (!property || property->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(property.get())),
          static_cast<std::size_t>(xcb_get_property_value_length(property.get()))};
}

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : XCB_NONE;
}

// This thread's display connection, opened on first use and again after
// the display went away.
struct Display {
  xcb_connection_t* connection = nullptr;
  xcb_window_t defaultRoot = XCB_NONE;  // of the screen DISPLAY names
  xcb_atom_t region = XCB_NONE;
  xcb_atom_t settings = XCB_NONE;
  std::map<xcb_window_t, xcb_atom_t> settingsOwners;  // _XSETTINGS_S<screen>, by root

  // The desktop's scale asked for, not yet answered.
  struct ScaleQuestion {
    xcb_get_selection_owner_cookie_t manager;
    xcb_get_property_cookie_t resources;
  };

  ~Display() { close(); }
  void close() {
    if (connection) xcb_disconnect(connection);
    connection = nullptr;
    defaultRoot = region = settings = XCB_NONE;
    settingsOwners.clear();
  }
  bool open() {
    if (connection && !xcb_connection_has_error(connection)) {
      // Errors of earlier requests (a window gone) wait here; drop them.
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) std::free(event);
      if (!xcb_connection_has_error(connection)) return true;
    }
    close();
    int screen = 0;
    connection = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(connection)) {
      close();
      return false;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen && screens.rem; ++i) xcb_screen_next(&screens);
    if (screens.rem) defaultRoot = screens.data->root;
    region = intern(connection, kRegionAtom);
    settings = intern(connection, kSettingsAtom);
    if (region == XCB_NONE || defaultRoot == XCB_NONE) close();
    return connection != nullptr;
  }

  xcb_atom_t settingsOwner(xcb_window_t root) {
    auto owner = settingsOwners.find(root);
    if (owner == settingsOwners.end()) {
      int number = 0;
      for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
           screens.rem && screens.data->root != root; xcb_screen_next(&screens)) {
        ++number;
      }
      owner = settingsOwners.emplace(root, intern(connection, "_XSETTINGS_S" + std::to_string(number))).first;
    }
    return owner->second;
  }

  // Asks for the settings manager of the screen of `root`, and for the X
  // resources (Xlib's: those of the first screen).
  ScaleQuestion askScale(xcb_window_t root) {
    const xcb_window_t firstRoot = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    return {xcb_get_selection_owner(connection, settingsOwner(root)),
            xcb_get_property(connection, 0, firstRoot, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, kSettingsLongs)};
  }
  void forget(const ScaleQuestion& question) {
    xcb_discard_reply(connection, question.manager.sequence);
    xcb_discard_reply(connection, question.resources.sequence);
  }
  // Pixels a point, from the answers and the manager's settings.
  double scale(const ScaleQuestion& question) {
    Reply<xcb_get_property_reply_t> resources(xcb_get_property_reply(connection, question.resources, nullptr));
    Reply<xcb_get_selection_owner_reply_t> manager(
        xcb_get_selection_owner_reply(connection, question.manager, nullptr));
    Reply<xcb_get_property_reply_t> published;
    if (manager && manager->owner != XCB_NONE && settings != XCB_NONE) {
      published.reset(xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, manager->owner, settings, settings, 0, kSettingsLongs), nullptr));
    }
    return desktopScale(bytesOf(published), bytesOf(resources));
  }

  // A window's size and the pixels a point on its screen, asked for
  // together (a window is nearly always on the screen DISPLAY names).
  // Nothing when the window does not exist.
  std::optional<WindowSize> sizeOf(xcb_window_t window) {
    const auto geometryCookie = xcb_get_geometry(connection, window);
    ScaleQuestion question = askScale(defaultRoot);
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
    if (!geometry) {
      forget(question);
      return std::nullopt;
    }
    if (geometry->root != defaultRoot) {
      forget(question);
      question = askScale(geometry->root);
    }
    return WindowSize{geometry->width, geometry->height, scale(question)};
  }
};

Display& display() {
  thread_local Display current;
  return current;
}

}  // namespace

std::optional<WindowId> X11Desktop::windowOf(std::uint64_t handle) {
  if (handle == 0 || handle > std::numeric_limits<std::uint32_t>::max() || !display().open()) return std::nullopt;
  return handle;
}

std::optional<WindowSize> X11Desktop::sizeOf(WindowId window) {
  Display& d = display();
  if (!d.connection) return std::nullopt;
  return d.sizeOf(static_cast<xcb_window_t>(window));
}

void X11Desktop::setBlur(WindowId window, const BlurRegion& region) {
  Display& d = display();
  if (!d.connection) return;
  std::vector<std::uint32_t> values;
  values.reserve(region.rects.size() * 4);
  for (const PixelRect& r : region.rects)
    values.insert(values.end(), {static_cast<std::uint32_t>(r.x), static_cast<std::uint32_t>(r.y), r.width, r.height});
  xcb_change_property(d.connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), d.region,
                      XCB_ATOM_CARDINAL, 32, static_cast<std::uint32_t>(values.size()), values.data());
  xcb_flush(d.connection);
}

void X11Desktop::clearBlur(WindowId window) {
  Display& d = display();
  if (!d.connection) return;
  xcb_delete_property(d.connection, static_cast<xcb_window_t>(window), d.region);
  xcb_flush(d.connection);
}

}  // namespace zem::glass::x11
