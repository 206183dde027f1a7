// The desktop on an X server. A window handle holds the X window ID; the
// blur behind a window is its _KDE_NET_WM_BLUR_BEHIND_REGION property
// (CARDINAL, 32-bit, x, y, width and height of each rectangle), which KWin
// blurs behind; the desktop's scale is read as the host's toolkit reads it
// (desktop_scale.h).
//
// XCB reports a window that does not exist as an error, never by ending
// the process; without a display no handle names a window. One connection
// per thread, opened on first use and again after the display went away.
#pragma once

#include "desktop.h"

namespace zem::glass::x11 {

class X11Desktop final : public Desktop {
 public:
  std::optional<WindowId> windowOf(std::uint64_t handle) override;
  std::optional<WindowSize> sizeOf(WindowId window) override;
  void setBlur(WindowId window, const BlurRegion& region) override;
  void clearBlur(WindowId window) override;
};

}  // namespace zem::glass::x11
