// shape()'s arithmetic: the host's rectangle and corner radius, given in
// points, as a rounded rectangle of whole pixels at the desktop's scale,
// and the pixels of it inside a window as runs of pixel rows.
#pragma once

#include <cstdint>
#include <vector>

#include "desktop.h"

namespace zem::glass {

// The host's rectangle (from the window's top-left corner) and corner
// radius, in points.
struct Frame {
  double x = 0, y = 0, width = 0, height = 0, radius = 0;
};

// `frame` in pixels at `scale` pixels a point: its edges rounded outward
// to whole pixels, its radius rounded to the nearest and cut to half the
// shorter side. A radius that is negative or not finite counts as 0; edges
// farther out than 2^40 pixels are taken as that. The frame's numbers must
// be finite.
RoundedRect pixelShape(const Frame& frame, double scale);

// The pixels of `shape` inside a window of `width` by `height` pixels (a
// pixel belongs when its centre does), one rectangle per run of rows with
// the same span: a middle band, and each corner as strips. Only the
// window's rows are walked, whatever the numbers.
std::vector<PixelRect> rowsInside(const RoundedRect& shape, std::uint32_t width, std::uint32_t height);

}  // namespace zem::glass
