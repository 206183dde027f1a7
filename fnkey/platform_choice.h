// Which platform zem-fnkey runs on, chosen once at start: the desktop
// portals on a Wayland session whose portal offers global shortcuts, else
// X11 (an X11 desktop, or XWayland's X clients). Without either, the X11
// platform, which then reports no permission.
#pragma once

#include <functional>

namespace zem::fnkey {

// What the desktop portal offers this program.
struct PortalOffer {
  bool shortcuts = false;  // GlobalShortcuts
  bool keyboard = false;   // RemoteDesktop with a keyboard device
  bool operator==(const PortalOffer&) const = default;
};

enum class KeySource { x11, portal };
enum class PasteRoute { xtest, portal, none };

struct PlatformChoice {
  KeySource keys = KeySource::x11;
  PasteRoute paste = PasteRoute::xtest;
  bool operator==(const PlatformChoice&) const = default;
};

// A Wayland session: WAYLAND_DISPLAY set and not empty, or
// XDG_SESSION_TYPE "wayland". Either may be null.
bool isWaylandSession(const char* waylandDisplay, const char* sessionType);

// `askPortal` is called only on a Wayland session, and `xAvailable` (an X
// server with what the X11 platform needs) only when the paste would go
// through it beside the portal: on a desktop whose portal offers
// everything, no X connection is opened, so none starts XWayland.
PlatformChoice choosePlatform(const char* waylandDisplay, const char* sessionType,
                              const std::function<PortalOffer()>& askPortal, const std::function<bool()>& xAvailable);

}  // namespace zem::fnkey
