// The edit copy's picture size and layer transform, for the sizes screens and
// cameras give and every quarter turn.
#include "edit_geometry.h"

#include <gtest/gtest.h>

using zem::encoder::AffineTransform;
using zem::encoder::editGeometry;

namespace {

struct Point {
  double x, y;
};
Point apply(const AffineTransform& t, Point p) { return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty}; }

}  // namespace

TEST(EditGeometry, RenderSizeAndLayerForEachSource) {
  const AffineTransform upright{};
  struct Case {
    double width, height;
    AffineTransform preferred;
    std::int64_t renderWidth, renderHeight;
    double scale;
  } cases[] = {
      {1920, 1080, upright, 1920, 1080, 1},
      {3840, 2160, upright, 1920, 1080, 0.5},
      {2560, 1440, upright, 1920, 1080, 0.75},
      {1366, 768, upright, 1366, 768, 1},
      {3024, 1964, upright, 1920, 1246, 1920.0 / 3024},
      {1080, 1920, upright, 1080, 1920, 1},
      {641, 481, upright, 642, 482, 1},  // halves go up
      {3, 1, upright, 4, 2, 1},
      {0, 0, upright, 0, 0, 1},  // no size: the scale stays 1
      // A quarter turn as a phone writes it, and one with no translation.
      {1920, 1080, {0, 1, -1, 0, 1080, 0}, 1080, 1920, 1},
      {3840, 2160, {0, 1, -1, 0, 2160, 0}, 1080, 1920, 0.5},
      {1920, 1080, {0, 1, -1, 0, 0, 0}, 1080, 1920, 1},
      {1920, 1080, {-1, 0, 0, -1, 1920, 1080}, 1920, 1080, 1},
      {1920, 1080, {0, -1, 1, 0, 0, 1920}, 1080, 1920, 1},
      {1920, 1080, {-1, 0, 0, 1, 0, 0}, 1920, 1080, 1},  // mirrored, off to the left
      {4000, 1, upright, 1920, 0, 0.48},                 // a sliver rounds to nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " turned by (" << c.preferred.a << ","
                                    << c.preferred.b << "," << c.preferred.c << "," << c.preferred.d << ")");
    auto g = editGeometry({c.width, c.height}, c.preferred);
    EXPECT_EQ(g.width, c.renderWidth);
    EXPECT_EQ(g.height, c.renderHeight);
    // The source's corners land on the corners of the scaled, upright box.
    double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
    for (Point corner : {Point{0, 0}, Point{c.width, 0}, Point{0, c.height}, Point{c.width, c.height}}) {
      Point p = apply(g.layer, corner);
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    const bool turned = c.preferred.a == 0;
    EXPECT_NEAR(minX, 0, 1e-9);
    EXPECT_NEAR(minY, 0, 1e-9);
    EXPECT_NEAR(maxX, (turned ? c.height : c.width) * c.scale, 1e-9);
    EXPECT_NEAR(maxY, (turned ? c.width : c.height) * c.scale, 1e-9);
  }
}
