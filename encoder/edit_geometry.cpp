#include "edit_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zem::encoder {

namespace {

// The nearest integer, halves away from zero: the truncation of x plus
// 0.49999999999999994 with the sign of x.
double nearest(double x) { return std::trunc(x + std::copysign(0.49999999999999994, x)); }

struct Rect {
  double minX, minY, maxX, maxY;
};

// The bounding box of the rectangle (0, 0, size) under `t`.
Rect transformed(Size size, const AffineTransform& t) {
  Rect r{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (double x : {0.0, size.width})
    for (double y : {0.0, size.height}) {
      const double X = t.a * x + t.c * y + t.tx, Y = t.b * x + t.d * y + t.ty;
      r.minX = std::min(r.minX, X), r.maxX = std::max(r.maxX, X);
      r.minY = std::min(r.minY, Y), r.maxY = std::max(r.maxY, Y);
    }
  return r;
}

}  // namespace

AffineTransform concat(const AffineTransform& first, const AffineTransform& then) {
  return {first.a * then.a + first.b * then.c,
          first.a * then.b + first.b * then.d,
          first.c * then.a + first.d * then.c,
          first.c * then.b + first.d * then.d,
          first.tx * then.a + first.ty * then.c + then.tx,
          first.tx * then.b + first.ty * then.d + then.ty};
}

EditGeometry editGeometry(Size natural, const AffineTransform& preferred) {
  const Rect r = transformed(natural, preferred);
  const double w0 = std::fabs(r.maxX - r.minX), h0 = std::fabs(r.maxY - r.minY);
  const double s = std::min(1920.0 / std::max(w0, h0), 1.0);  // a source of no size: 1920/0 is infinite
  EditGeometry g;
  g.width = 2 * static_cast<std::int64_t>(nearest(w0 * s * 0.5));
  g.height = 2 * static_cast<std::int64_t>(nearest(h0 * s * 0.5));
  g.layer = concat(concat(preferred, {1, 0, 0, 1, -r.minX, -r.minY}), {s, 0, 0, s, 0, 0});
  return g;
}

}  // namespace zem::encoder
