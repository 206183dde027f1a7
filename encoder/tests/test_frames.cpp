#include "test_frames.h"

namespace zem::test {

Bgra quadrantColour(int quadrant, int k, bool alpha) {
  static const Bgra base[4] = {{30, 40, 220, 255}, {40, 200, 50, 170}, {210, 60, 40, 85}, {100, 100, 100, 0}};
  Bgra c = base[quadrant];
  int drift = 3 * k;
  switch (quadrant) {
    case 0: c.g += drift; break;
    case 1: c.b += drift; break;
    case 2: c.r += drift; break;
    default: c.b += drift, c.g += drift, c.r += drift;
  }
  if (!alpha) c.a = 255;
  return c;
}

std::string patternFrame(int width, int height, int k, bool alpha) {
  std::string frame(static_cast<std::size_t>(width) * height * 4, '\0');
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int quadrant = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
      Bgra c = quadrantColour(quadrant, k, alpha);
      char* p = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<char>(c.b), p[1] = static_cast<char>(c.g), p[2] = static_cast<char>(c.r),
      p[3] = static_cast<char>(c.a);
    }
  return frame;
}

}  // namespace zem::test
