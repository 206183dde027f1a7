// The X11 click platform in this process, on a private desktop with a GTK
// window: what thousands of described clicks leave behind.
#include <gtest/gtest.h>
#include <malloc.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

#include "clicks.h"
#include "test_support/desktop_session.h"
#include "test_support/process.h"
#include "x11/x11_clicks.h"

using namespace zem::clicks;
using namespace zem::test;
using namespace std::chrono_literals;

// AddressSanitizer's count of the bytes the program holds; the C library's
// in a build without it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

std::size_t heldBytes() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

// Moves the pointer and clicks there through XTEST, once the server has
// seen it all.
void click(xcb_connection_t* connection, xcb_window_t root, int x, int y) {
  xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(x), std::int16_t(y), 0);
  xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

TEST(X11ClickPlatform, HoldsNoMoreMemoryOverThousandsOfDescribedClicks) {
  DesktopSession session;
  for (const auto& [name, value] : session.env()) ::setenv(name.c_str(), value.c_str(), 1);
  Process::Options options;
  options.env = session.env();
  options.pipeStdin = false;
  Process window({GTK_TEST_WINDOW}, options);
  while (auto line = window.readLine(30s))
    if (*line == "ready") break;

  std::unique_ptr<ClickPlatform> x11 = x11::makeX11ClickPlatform();
  ClickPlatform& platform = *x11;
  ASSERT_TRUE(platform.accessibilityEnabled());
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(connection));
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

  // Two buttons in turn, so that each click moves the focus and the
  // application tells the accessibility bus so.
  struct Target {
    int x, y;
    const char* label;
  };
  const Target targets[] = {{180, 140, "Sign in"}, {350, 160, "Account"}};
  ClickCounter counter;
  auto describe = [&](int i) {
    const Target& target = targets[i % 2];
    click(connection, root, target.x, target.y);
    // Far apart in time: no double clicks.
    Press press{Button::left, std::uint32_t(i) * 1000, Point{double(target.x), double(target.y)}};
    auto event = clickEvent(platform, press, counter);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->value("label", ""), target.label) << i;
  };
  // Caches fill up first: applications, their objects, the library's.
  constexpr int kWarmUp = 100, kClicks = 2100;
  for (int i = 0; i < kWarmUp; ++i) describe(i);
  std::size_t before = heldBytes();
  for (int i = kWarmUp; i < kClicks; ++i) describe(i);
  std::size_t after = heldBytes();
  // What piles up per click is a kilobyte or more when it does (the
  // application's signals, unread); a few stray bytes per click are noise.
  EXPECT_LT(after, before + 64 * 1024) << (double(after) - double(before)) / (kClicks - kWarmUp)
                                       << " bytes more per click";
  xcb_disconnect(connection);
}
