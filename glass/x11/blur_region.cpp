#include "x11/blur_region.h"

#include <algorithm>
#include <cmath>

namespace zem::glass::x11 {

namespace {

// Far outside any window, and inside 32 bits.
constexpr double kLimit = 1 << 30;

std::int64_t whole(double value) { return std::llround(std::clamp(value, -kLimit, kLimit)); }

void add(std::vector<PixelRect>& rects, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  left = std::max<std::int64_t>(left, 0);
  top = std::max<std::int64_t>(top, 0);
  if (right <= left || bottom <= top) return;
  rects.push_back({static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                   static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)});
}

}  // namespace

std::optional<std::vector<PixelRect>> roundedRegion(const Rect& frame, double radius) {
  if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !std::isfinite(frame.width) ||
      !std::isfinite(frame.height)) {
    return std::nullopt;
  }
  const std::int64_t left = whole(frame.x), top = whole(frame.y);
  const std::int64_t right = whole(frame.x + frame.width), bottom = whole(frame.y + frame.height);
  std::vector<PixelRect> rects;
  if (right <= left || bottom <= top) return rects;
  const std::int64_t shorter = std::min(right - left, bottom - top);
  const std::int64_t r = std::isfinite(radius) && radius > 0 ? std::min(whole(radius), shorter / 2) : 0;

  // Inset of row i (0 at the outer edge) of a corner band.
  auto inset = [r](std::int64_t i) {
    const double dy = static_cast<double>(r) - static_cast<double>(i) - 0.5;
    const double chord = std::sqrt(static_cast<double>(r * r) - dy * dy);
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(static_cast<double>(r) - chord - 0.5)));
  };
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // first row, inset
  for (std::int64_t i = 0; i < r; ++i) {
    const std::int64_t d = inset(i);
    if (runs.empty() || runs.back().second != d) runs.push_back({i, d});
  }
  for (size_t k = 0; k < runs.size(); ++k) {
    const std::int64_t first = runs[k].first, end = k + 1 < runs.size() ? runs[k + 1].first : r;
    add(rects, left + runs[k].second, top + first, right - runs[k].second, top + end);
  }
  add(rects, left, top + r, right, bottom - r);
  for (size_t k = runs.size(); k-- > 0;) {
    const std::int64_t first = runs[k].first, end = k + 1 < runs.size() ? runs[k + 1].first : r;
    add(rects, left + runs[k].second, bottom - end, right - runs[k].second, bottom - first);
  }
  return rects;
}

}  // namespace zem::glass::x11
