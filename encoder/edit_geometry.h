// The picture of an edit copy: upright, no side longer than 1920 pixels,
// both sides even.
#pragma once

#include <cstdint>

#include "media/asset.h"

namespace zem::encoder {

struct EditGeometry {
  std::int64_t width = 0, height = 0;  // the render size
  // Moves the source picture, turned by its preferred transform, into the
  // positive quadrant at the origin and scales it to the render size.
  media::AffineTransform layer;
};

EditGeometry editGeometry(media::Size natural, const media::AffineTransform& preferred);

// `first` applied first, then `then`.
media::AffineTransform concat(const media::AffineTransform& first, const media::AffineTransform& then);

}  // namespace zem::encoder
