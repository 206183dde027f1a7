// The platform zem-fnkey runs on, by session, portal and X server.
#include <gtest/gtest.h>

#include "platform_choice.h"

using namespace zem::fnkey;

TEST(PlatformChoice, FollowsTheSessionThePortalAndTheXServer) {
  struct Case {
    const char* waylandDisplay;
    const char* sessionType;
    PortalOffer offer;
    bool x;
    PlatformChoice expected;
    bool asksPortal, asksX;
  };
  const PlatformChoice x11{KeySource::x11, PasteRoute::xtest};
  const Case cases[] = {
      // X11 sessions, and no session at all: X11, and the portal is not asked.
      {nullptr, nullptr, {true, true}, true, x11, false, false},
      {"", "x11", {true, true}, true, x11, false, false},
      {nullptr, "tty", {true, true}, false, x11, false, false},
      // Wayland, by either variable.
      {"wayland-0", nullptr, {true, true}, true, {KeySource::portal, PasteRoute::portal}, true, false},
      {nullptr, "wayland", {true, true}, false, {KeySource::portal, PasteRoute::portal}, true, false},
      {"wayland-0", "x11", {true, true}, false, {KeySource::portal, PasteRoute::portal}, true, false},
      // A portal without a keyboard: the paste through XWayland, if any.
      {"wayland-0", "wayland", {true, false}, true, {KeySource::portal, PasteRoute::xtest}, true, true},
      {"wayland-0", "wayland", {true, false}, false, {KeySource::portal, PasteRoute::none}, true, true},
      // No shortcuts: X11 (XWayland, or nothing and "no-permission").
      {"wayland-0", "wayland", {false, true}, true, x11, true, false},
      {"wayland-0", "wayland", {false, false}, false, x11, true, false},
  };
  for (const Case& c : cases) {
    bool askedPortal = false, askedX = false;
    PlatformChoice choice = choosePlatform(
        c.waylandDisplay, c.sessionType,
        [&] {
          askedPortal = true;
          return c.offer;
        },
        [&] {
          askedX = true;
          return c.x;
        });
    std::string label = std::string(c.waylandDisplay ? c.waylandDisplay : "(unset)") + " " +
                        (c.sessionType ? c.sessionType : "(unset)") +
                        " shortcuts=" + std::to_string(c.offer.shortcuts) +
                        " keyboard=" + std::to_string(c.offer.keyboard) + " x=" + std::to_string(c.x);
    EXPECT_EQ(choice, c.expected) << label;
    EXPECT_EQ(askedPortal, c.asksPortal) << label;
    EXPECT_EQ(askedX, c.asksX) << label;
  }
}
