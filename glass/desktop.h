// The desktop as zem_glass sees it: the window a host's handle names, that
// window's size and the desktop's scale, and the region the compositor
// blurs behind the window, set or cleared. addon.cpp wires the X11 desktop
// (x11/); the test addon wires the simulated one (sim/).
//
// Threading: called on the JavaScript thread only, inside shape().
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zem::glass {

// A window, as the desktop names it (on X11, its window ID).
using WindowId = std::uint64_t;

// A window's size in pixels, and how many pixels a point is on its screen:
// the scale the host's toolkit draws at, always above 0.
struct WindowSize {
  std::uint32_t width = 0, height = 0;
  double scale = 1;
};

// Pixels of a window, from its top-left corner.
struct PixelRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// A rectangle of whole pixels with rounded corners, in a window's pixels.
// It may reach far beyond the window (its edges stay within 2^40 pixels);
// the radius is at most half its shorter side.
struct RoundedRect {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  std::int64_t radius = 0;
};

// What the compositor blurs behind a window: the pixels of `shape` inside
// the window (a pixel belongs when its centre does), as `rects`, one per
// run of pixel rows with the same span, top to bottom. Never empty, never
// more rectangles than the window has rows.
struct BlurRegion {
  RoundedRect shape;
  std::vector<PixelRect> rects;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The window a host's handle holds (the number in its first 8 bytes), or
  // none when there is no desktop or the number cannot name a window.
  virtual std::optional<WindowId> windowOf(std::uint64_t handle) = 0;
  // The window's size and the scale of its screen, read anew on each call
  // (the desktop's scale may change while the host runs); none when the
  // window does not exist.
  virtual std::optional<WindowSize> sizeOf(WindowId window) = 0;
  // Blur behind `region` of the window, in place of any earlier region.
  virtual void setBlur(WindowId window, const BlurRegion& region) = 0;
  // No blur behind the window; nothing changes when it has none.
  virtual void clearBlur(WindowId window) = 0;
};

// The desktop of this addon (defined by the addon's entry file).
Desktop& glassDesktop();

}  // namespace zem::glass
