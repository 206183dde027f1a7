#include "blur_region.h"

#include <algorithm>
#include <cmath>

namespace zem::glass {

namespace {

// Far outside any window (X's are at most 65535 pixels wide). Taking
// farther edges as this changes no pixel of a window: a corner whose
// radius is this large bends less than a pixel across 65535 of them.
constexpr double kLimit = 1ll << 40;

double pixels(double points, double scale) { return std::clamp(points * scale, -kLimit, kLimit); }

}  // namespace

RoundedRect pixelShape(const Frame& frame, double scale) {
  RoundedRect shape;
  shape.left = static_cast<std::int64_t>(std::floor(pixels(frame.x, scale)));
  shape.top = static_cast<std::int64_t>(std::floor(pixels(frame.y, scale)));
  shape.right = static_cast<std::int64_t>(std::ceil(pixels(frame.x + frame.width, scale)));
  shape.bottom = static_cast<std::int64_t>(std::ceil(pixels(frame.y + frame.height, scale)));
  if (shape.right <= shape.left || shape.bottom <= shape.top) return shape;
  if (std::isfinite(frame.radius) && frame.radius > 0) {
    const auto rounded = static_cast<std::int64_t>(std::round(pixels(frame.radius, scale)));
    shape.radius = std::min(rounded, std::min(shape.right - shape.left, shape.bottom - shape.top) / 2);
  }
  return shape;
}

std::vector<PixelRect> rowsInside(const RoundedRect& shape, std::uint32_t width, std::uint32_t height) {
  std::vector<PixelRect> rects;
  if (shape.right <= shape.left || shape.bottom <= shape.top) return rects;
  // Exact integers in doubles, for the corners' square roots.
  const double left = shape.left, top = shape.top, right = shape.right, bottom = shape.bottom, r = shape.radius;
  const double firstRow = std::max(top, 0.0), endRow = std::min(bottom, static_cast<double>(height));
  const double windowRight = width;
  for (double row = firstRow; row < endRow; ++row) {
    // How far the row's centre lies inside a corner band, from its outer
    // edge; the pixels whose centres are within the corner's circle.
    double inset = 0;
    const double a = row < top + r ? row - top + 0.5 : row >= bottom - r ? bottom - row - 0.5 : 0;
    if (a > 0) inset = std::max(0.0, std::ceil(r - std::sqrt(a * (2 * r - a)) - 0.5));
    const double from = std::max(left + inset, 0.0), to = std::min(right - inset, windowRight);
    if (to <= from) continue;
    const auto x = static_cast<std::int32_t>(from), y = static_cast<std::int32_t>(row);
    const auto span = static_cast<std::uint32_t>(to - from);
    PixelRect* last = rects.empty() ? nullptr : &rects.back();
    if (last && last->x == x && last->width == span && last->y + static_cast<std::int64_t>(last->height) == y) {
      ++last->height;
    } else {
      rects.push_back({x, y, span, 1});
    }
  }
  return rects;
}

}  // namespace zem::glass
