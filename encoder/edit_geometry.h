// The picture of an edit copy: upright, no side longer than 1920 pixels,
// both sides even.
#pragma once

#include <cstdint>

namespace zem::encoder {

// A 2-D affine transform as movie files store it: a point (x, y) goes to
// (a x + c y + tx, b x + d y + ty).
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

struct Size {
  double width = 0, height = 0;
};

struct EditGeometry {
  std::int64_t width = 0, height = 0;  // the render size
  // Moves the source picture, turned by its preferred transform, into the
  // positive quadrant at the origin and scales it to the render size.
  AffineTransform layer;
};

EditGeometry editGeometry(Size natural, const AffineTransform& preferred);

// `first` applied first, then `then`.
AffineTransform concat(const AffineTransform& first, const AffineTransform& then);

}  // namespace zem::encoder
