// The rectangles of a blur-behind region: the part of a rounded rectangle
// that lies inside the window, one rectangle per run of pixel rows with the
// same span. A pixel belongs to the shape when its centre does.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "views.h"

namespace zem::glass::x11 {

struct PixelRect {
  std::int32_t x, y;
  std::uint32_t width, height;
};

// The rectangles of `frame` rounded by `radius`, both in points, at `scale`
// pixels a point, inside a window of `width` by `height` pixels: never more
// rectangles than the window has rows, whatever the numbers. The frame's
// edges round outward to whole pixels; the radius rounds to the nearest.
// nullopt when the frame is not finite. A radius that is negative or not
// finite counts as 0; one larger than half the shorter side is cut to that.
std::optional<std::vector<PixelRect>> roundedRegion(const Rect& frame, double radius, double scale, std::uint32_t width,
                                                    std::uint32_t height);

}  // namespace zem::glass::x11
