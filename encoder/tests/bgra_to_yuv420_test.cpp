// The fast conversion of screen pixels to 4:2:0 against the standards'
// formulas, computed here in floating point.
#include "bgra_to_yuv420.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using zem::encoder::bgraToYuv420;

namespace {

struct Rgb {
  int r, g, b;
};
struct Yuv {
  double y, u, v;
};

Yuv expected(Rgb c, bool bt709) {
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double y = kr * c.r + kg * c.g + kb * c.b;
  return {16 + 219 * y / 255, 128 + 224 * (c.b - y) / (2 * (1 - kb)) / 255,
          128 + 224 * (c.r - y) / (2 * (1 - kr)) / 255};
}

struct Picture {
  int width, height;
  std::vector<std::uint8_t> bgra, y, u, v;
  Picture(int w, int h)
      : width(w),
        height(h),
        bgra(std::size_t(w) * h * 4, 255),
        y(std::size_t(w) * h),
        u(std::size_t((w + 1) / 2) * ((h + 1) / 2)),
        v(u.size()) {}
  void set(int x, int yy, Rgb c) {
    std::uint8_t* p = &bgra[(std::size_t(yy) * width + x) * 4];
    p[0] = std::uint8_t(c.b), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.r);
  }
  void convert(bool bt709) {
    const int chromaWidth = (width + 1) / 2;
    bgraToYuv420(bgra.data(), width * 4, width, height, bt709,
                 {y.data(), u.data(), v.data(), width, chromaWidth, chromaWidth});
  }
};

}  // namespace

TEST(BgraToYuv420, FlatColoursGiveTheStandardsValues) {
  const Rgb colours[] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},     {0, 255, 0},   {0, 0, 255},
                         {255, 255, 0}, {0, 255, 255},   {128, 128, 128}, {30, 200, 90}, {250, 5, 140}};
  for (bool bt709 : {true, false})
    for (const Rgb& c : colours) {
      SCOPED_TRACE(testing::Message() << (bt709 ? "BT.709 " : "BT.601 ") << c.r << "," << c.g << "," << c.b);
      Picture p(6, 4);
      for (int yy = 0; yy < 4; ++yy)
        for (int x = 0; x < 6; ++x) p.set(x, yy, c);
      p.convert(bt709);
      const Yuv want = expected(c, bt709);
      for (auto value : p.y) EXPECT_NEAR(value, want.y, 0.51);
      for (auto value : p.u) EXPECT_NEAR(value, want.u, 0.51);
      for (auto value : p.v) EXPECT_NEAR(value, want.v, 0.51);
    }
}

TEST(BgraToYuv420, ChromaIsTheMeanOfItsBlockAndOddEdgesCountTwice) {
  // 5 x 3: blocks of a 2x2 checkerboard of black and white (grey chroma),
  // then a red last column and a blue last row.
  Picture p(5, 3);
  for (int yy = 0; yy < 2; ++yy)
    for (int x = 0; x < 4; ++x) p.set(x, yy, (x + yy) % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
  for (int yy = 0; yy < 3; ++yy) p.set(4, yy, {255, 0, 0});
  for (int x = 0; x < 4; ++x) p.set(x, 2, {0, 0, 255});
  p.convert(true);
  EXPECT_EQ(p.y[0], 16);
  EXPECT_EQ(p.y[1], 235);
  EXPECT_EQ(p.y[5], 235);
  EXPECT_EQ(p.y[6], 16);
  const Yuv red = expected({255, 0, 0}, true), blue = expected({0, 0, 255}, true);
  for (int row = 0; row < 2; ++row) {
    EXPECT_NEAR(p.y[row * 5 + 4], red.y, 0.51);
    EXPECT_NEAR(p.u[row * 3 + 2], red.u, 0.51) << "the red column, row " << row;
    EXPECT_NEAR(p.v[row * 3 + 2], red.v, 0.51);
  }
  for (int x = 0; x < 2; ++x) {
    EXPECT_NEAR(p.u[x], 128, 0.51) << "black and white average to grey";
    EXPECT_NEAR(p.v[x], 128, 0.51);
    EXPECT_NEAR(p.u[3 + x], blue.u, 0.51) << "the blue row";
    EXPECT_NEAR(p.v[3 + x], blue.v, 0.51);
  }
  EXPECT_NEAR(p.y[2 * 5], blue.y, 0.51);
  EXPECT_NEAR(p.y[2 * 5 + 4], red.y, 0.51);
}
