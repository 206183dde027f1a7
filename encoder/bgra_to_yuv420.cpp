#include "bgra_to_yuv420.h"

#include <cmath>

// ThreadSanitizer cannot run the resolver that picks a clone (it runs before
// the sanitizer's own start-up), so its builds take the plain loop.
#if defined(__SANITIZE_THREAD__)
#define ZEM_NO_CLONES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEM_NO_CLONES 1
#endif
#endif
#ifdef ZEM_NO_CLONES
#define ZEM_CLONED_FOR_AVX2
#else
#define ZEM_CLONED_FOR_AVX2 __attribute__((target_clones("avx2", "default")))
#endif

namespace zem::encoder {

namespace {

// 1.15 fixed point; 16-bit so that the compiler multiplies eight at once.
struct Coefficients {
  std::int16_t yr, yg, yb, ur, ug, ub, vr, vg, vb;
};

Coefficients coefficientsFor(double kr, double kb) {
  const double kg = 1 - kr - kb, luma = 219.0 / 255, chroma = 224.0 / 255;
  auto fixed = [](double v) { return static_cast<std::int16_t>(std::lround(v * (1 << 15))); };
  return {fixed(luma * kr),
          fixed(luma * kg),
          fixed(luma * kb),
          fixed(-chroma * kr / (2 * (1 - kb))),
          fixed(-chroma * kg / (2 * (1 - kb))),
          fixed(chroma / 2),
          fixed(chroma / 2),
          fixed(-chroma * kg / (2 * (1 - kr))),
          fixed(-chroma * kb / (2 * (1 - kr)))};
}

const Coefficients kBt709 = coefficientsFor(0.2126, 0.0722);
const Coefficients kBt601 = coefficientsFor(0.299, 0.114);

constexpr std::int32_t kLumaOffset = (16 << 15) + (1 << 14);
constexpr std::int32_t kChromaOffset = (128 << 17) + (1 << 16);  // the sum of four pixels: two more bits

inline std::uint8_t luma(const Coefficients& k, std::int16_t r, std::int16_t g, std::int16_t b) {
  return static_cast<std::uint8_t>(
      (std::int32_t(k.yr) * r + std::int32_t(k.yg) * g + std::int32_t(k.yb) * b + kLumaOffset) >> 15);
}
inline std::uint8_t blue(const Coefficients& k, std::int16_t r, std::int16_t g, std::int16_t b) {
  return static_cast<std::uint8_t>(
      (std::int32_t(k.ur) * r + std::int32_t(k.ug) * g + std::int32_t(k.ub) * b + kChromaOffset) >> 17);
}
inline std::uint8_t red(const Coefficients& k, std::int16_t r, std::int16_t g, std::int16_t b) {
  return static_cast<std::uint8_t>(
      (std::int32_t(k.vr) * r + std::int32_t(k.vg) * g + std::int32_t(k.vb) * b + kChromaOffset) >> 17);
}

// Two rows into two luma rows and one row of each chroma, `pairs` pixel
// pairs long. Built twice, and the AVX2 build chosen where the processor has
// it: 1.2 ms a 1080p picture instead of 1.9.
ZEM_CLONED_FOR_AVX2 void convertRows(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom,
                                     int pairs, const Coefficients& k, std::uint8_t* __restrict yTop,
                                     std::uint8_t* __restrict yBottom, std::uint8_t* __restrict u,
                                     std::uint8_t* __restrict v) {
  for (int x = 0; x < pairs; ++x) {
    const std::uint8_t* a = top + 8 * x;
    const std::uint8_t* c = bottom + 8 * x;
    const std::int16_t b0 = a[0], g0 = a[1], r0 = a[2], b1 = a[4], g1 = a[5], r1 = a[6];
    const std::int16_t b2 = c[0], g2 = c[1], r2 = c[2], b3 = c[4], g3 = c[5], r3 = c[6];
    yTop[2 * x] = luma(k, r0, g0, b0);
    yTop[2 * x + 1] = luma(k, r1, g1, b1);
    yBottom[2 * x] = luma(k, r2, g2, b2);
    yBottom[2 * x + 1] = luma(k, r3, g3, b3);
    const std::int16_t b = b0 + b1 + b2 + b3, g = g0 + g1 + g2 + g3, r = r0 + r1 + r2 + r3;
    u[x] = blue(k, r, g, b);
    v[x] = red(k, r, g, b);
  }
}

}  // namespace

void bgraToYuv420(const std::uint8_t* bgra, int stride, int width, int height, bool bt709, const Yuv420Planes& out) {
  const Coefficients& k = bt709 ? kBt709 : kBt601;
  for (int y = 0; y < height; y += 2) {
    const bool lastAlone = y + 1 == height;
    const std::uint8_t* top = bgra + std::ptrdiff_t(y) * stride;
    const std::uint8_t* bottom = lastAlone ? top : top + stride;
    std::uint8_t* yTop = out.y + std::ptrdiff_t(y) * out.yStride;
    std::uint8_t* yBottom = lastAlone ? nullptr : yTop + out.yStride;
    std::uint8_t* u = out.u + std::ptrdiff_t(y / 2) * out.uStride;
    std::uint8_t* v = out.v + std::ptrdiff_t(y / 2) * out.vStride;
    const int pairs = width / 2;
    if (!lastAlone) {
      convertRows(top, bottom, pairs, k, yTop, yBottom, u, v);
    } else {
      // The last row of an odd height: its block is the row twice.
      for (int x = 0; x < pairs; ++x) {
        const std::uint8_t* a = top + 8 * x;
        yTop[2 * x] = luma(k, a[2], a[1], a[0]);
        yTop[2 * x + 1] = luma(k, a[6], a[5], a[4]);
        const std::int16_t b = 2 * (a[0] + a[4]), g = 2 * (a[1] + a[5]), r = 2 * (a[2] + a[6]);
        u[x] = blue(k, r, g, b);
        v[x] = red(k, r, g, b);
      }
    }
    if (width % 2) {
      // The last column of an odd width: its block is the column twice.
      const std::uint8_t* a = top + 4 * (width - 1);
      const std::uint8_t* c = bottom + 4 * (width - 1);
      yTop[width - 1] = luma(k, a[2], a[1], a[0]);
      if (yBottom) yBottom[width - 1] = luma(k, c[2], c[1], c[0]);
      const std::int16_t b = 2 * (a[0] + c[0]), g = 2 * (a[1] + c[1]), r = 2 * (a[2] + c[2]);
      u[pairs] = blue(k, r, g, b);
      v[pairs] = red(k, r, g, b);
    }
  }
}

}  // namespace zem::encoder
