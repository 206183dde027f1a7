// The rectangles of a blur-behind region: a rounded rectangle made of one
// middle band and, above and below it, one strip per run of pixel rows
// with the same inset. A pixel belongs to the shape when its centre does.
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

// The rectangles of `frame` rounded by `radius`, in whole pixels, trimmed
// to the window's positive quadrant. nullopt when the frame is not finite.
// A radius that is negative or not finite counts as 0; one larger than
// half the shorter side is cut to that.
std::optional<std::vector<PixelRect>> roundedRegion(const Rect& frame, double radius);

}  // namespace zem::glass::x11
