#include "edit_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "colour_conversion.h"

namespace zem::encoder {

namespace {

// The turn or mirror of a transform; one that is no such turn or mirror
// counts as none.
Orientation orientationOf(const AffineTransform& t) {
  const double scale = std::hypot(t.a, t.b);
  if (!(scale > 0)) return {};
  auto unit = [scale](double v) { return int(std::lround(v / scale)); };
  Orientation o{unit(t.a), unit(t.b), unit(t.c), unit(t.d)};
  const bool permutation =
      std::abs(o.a) + std::abs(o.b) == 1 && std::abs(o.c) + std::abs(o.d) == 1 && o.a * o.c + o.b * o.d == 0;
  return permutation ? o : Orientation{};
}

// Whether the transform's 2 x 2 part is a turn by a multiple of 90 degrees
// or a mirror (times a scale), which orient() carries out exactly.
bool isQuarterTurn(const AffineTransform& t) {
  const double scale = std::hypot(t.a, t.b);
  if (!(scale > 0)) return true;  // no picture to turn
  const Orientation o = orientationOf(t);
  auto near = [scale](double v, int unit) { return std::fabs(v / scale - unit) < 1e-6; };
  return near(t.a, o.a) && near(t.b, o.b) && near(t.c, o.c) && near(t.d, o.d);
}

// Writes `source` (a plane of width x height samples, the picture scaled by
// `sx` and `sy` from the size the transform is made for) into `target`
// (targetWidth x targetHeight) as `t` places it, bilinear; a `subsampling`
// of 1 is a chroma plane of half the size either way. Where no source lies,
// `background`.
void warp(const std::uint8_t* source, int sourceStride, int width, int height, double sx, double sy,
          const AffineTransform& t, int subsampling, std::uint8_t background, std::uint8_t* target, int targetStride,
          int targetWidth, int targetHeight) {
  // A target point P (in full-size pixels) shows the source point p of the
  // scaled picture with P = A p + (tx, ty), A being the transform's 2 x 2
  // part taking the scale back out.
  const double a = t.a / sx, b = t.b / sx, c = t.c / sy, d = t.d / sy;
  const double det = a * d - b * c;
  const int step = 1 << subsampling;
  const int planeWidth = (width + step - 1) >> subsampling, planeHeight = (height + step - 1) >> subsampling;
  if (!(std::fabs(det) > 0) || planeWidth <= 0 || planeHeight <= 0) {
    for (int Y = 0; Y < targetHeight; ++Y)
      std::memset(target + std::ptrdiff_t(Y) * targetStride, background, std::size_t(targetWidth));
    return;
  }
  const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  for (int Y = 0; Y < targetHeight; ++Y) {
    std::uint8_t* to = target + std::ptrdiff_t(Y) * targetStride;
    const double py = (Y + 0.5) * step - t.ty;
    for (int X = 0; X < targetWidth; ++X) {
      const double px = (X + 0.5) * step - t.tx;
      const double u = ia * px + ic * py, v = ib * px + id * py;  // in the scaled picture's pixels
      if (u < 0 || v < 0 || u > width || v > height) {
        to[X] = background;
        continue;
      }
      // Bilinear between the four samples around the point, in the plane's
      // own pixels, edges repeated.
      const double fx = u / step - 0.5, fy = v / step - 0.5;
      const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
      const double wx = fx - x0, wy = fy - y0;
      auto at = [&](int x, int y) {
        x = std::clamp(x, 0, planeWidth - 1), y = std::clamp(y, 0, planeHeight - 1);
        return double(source[std::ptrdiff_t(y) * sourceStride + x]);
      };
      const double value = (at(x0, y0) * (1 - wx) + at(x0 + 1, y0) * wx) * (1 - wy) +
                           (at(x0, y0 + 1) * (1 - wx) + at(x0 + 1, y0 + 1) * wx) * wy;
      to[X] = static_cast<std::uint8_t>(std::lround(value));
    }
  }
}

#if defined(__SSE2__)
// Output rows `top` to `top` + 7 of a quarter turn, from `left` to `right`
// (a multiple of 8 further), eight by eight: each block of 8 x 8 samples
// is read as eight rows of the source and written transposed (SSE2, which
// every x86-64 processor has).
void turnBlocks(const std::uint8_t* source, int sourceStride, Orientation o, int ox, int oy, int top, int left,
                int right, std::uint8_t* target, int targetStride) {
  for (int X = left; X < right; X += 8) {
    // The source rows of output columns X to X + 7, and the columns of
    // output rows top to top + 7 (o.b = 1: the eight from x on; o.b = -1:
    // the eight up to x, read backwards).
    const int x = o.b * (top - oy), first = o.b > 0 ? x : x - 7;
    __m128i row[8];
    for (int j = 0; j < 8; ++j) {
      const int y = o.c * (X + j - ox);
      row[j] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + std::ptrdiff_t(y) * sourceStride + first));
    }
    const __m128i b0 = _mm_unpacklo_epi8(row[0], row[1]), b1 = _mm_unpacklo_epi8(row[2], row[3]);
    const __m128i b2 = _mm_unpacklo_epi8(row[4], row[5]), b3 = _mm_unpacklo_epi8(row[6], row[7]);
    const __m128i c0 = _mm_unpacklo_epi16(b0, b1), c1 = _mm_unpackhi_epi16(b0, b1);
    const __m128i c2 = _mm_unpacklo_epi16(b2, b3), c3 = _mm_unpackhi_epi16(b2, b3);
    // Column k of the eight rows, in bytes 8 (k % 2) on of pair k / 2.
    const __m128i columns[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2), _mm_unpacklo_epi32(c1, c3),
                                _mm_unpackhi_epi32(c1, c3)};
    for (int k = 0; k < 8; ++k) {
      const __m128i pair = columns[k / 2];
      const __m128i column = k % 2 ? _mm_srli_si128(pair, 8) : pair;
      const int Y = top + (o.b > 0 ? k : 7 - k);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(target + std::ptrdiff_t(Y) * targetStride + X), column);
    }
  }
}
#endif

// Writes the plane `source` (width x height samples of one byte) turned by
// `o` into `target`. A quarter turn reads the source down its columns: it
// goes eight by eight rows and columns, transposed in registers where the
// processor can (a 1080p picture, chroma included: 0.3 ms here, against
// 1.8 row by row).
void orient(const std::uint8_t* source, int sourceStride, int width, int height, Orientation o, std::uint8_t* target,
            int targetStride) {
  // Output (X, Y) shows source (x, y) with X = a x + c y + ox, Y = b x + d y
  // + oy; a signed permutation is its own transpose's inverse, so x = a (X -
  // ox) + b (Y - oy) and y = c (X - ox) + d (Y - oy).
  const int outWidth = o.swapsAxes() ? height : width;
  const int outHeight = o.swapsAxes() ? width : height;
  const int ox = (o.a < 0 ? width - 1 : 0) + (o.c < 0 ? height - 1 : 0);
  const int oy = (o.b < 0 ? width - 1 : 0) + (o.d < 0 ? height - 1 : 0);
  const std::ptrdiff_t step = std::ptrdiff_t(o.a) + std::ptrdiff_t(o.c) * sourceStride;
  auto samples = [&](int Y, int from, int to) {
    const int x = o.a * (from - ox) + o.b * (Y - oy), y = o.c * (from - ox) + o.d * (Y - oy);
    const std::uint8_t* in = source + std::ptrdiff_t(y) * sourceStride + x;
    std::uint8_t* out = target + std::ptrdiff_t(Y) * targetStride;
    for (int X = from; X < to; ++X, in += step) out[X] = *in;
  };
  int top = 0;
#if defined(__SSE2__)
  if (o.swapsAxes()) {
    const int blocks = outWidth / 8 * 8;
    for (; top + 8 <= outHeight; top += 8) {
      turnBlocks(source, sourceStride, o, ox, oy, top, 0, blocks, target, targetStride);
      for (int Y = top; Y < top + 8; ++Y) samples(Y, blocks, outWidth);
    }
  }
#endif
  for (int Y = top; Y < outHeight; ++Y) samples(Y, 0, outWidth);
}

int half(int side, int shift) { return -((-side) >> shift); }

// Sets the scaling up for pictures like `decoded`: none when they are in
// BT.709 video-range 4:2:0 of the size to turn already.
int setUpScaling(EditPicture& picture, const AVFrame* decoded) {
  const auto format = static_cast<AVPixelFormat>(decoded->format);
  if (picture.general) {
    // Scaled first by the transform's own scale (its determinant's root,
    // never up), so that the warp samples a picture of about the size it
    // draws and a large source does not alias.
    const AffineTransform& t = picture.geometry.layer;
    const double scale = std::min(1.0, std::sqrt(std::fabs(t.a * t.d - t.b * t.c)));
    picture.scaledWidth = std::max(1, int(std::lround(decoded->width * scale)));
    picture.scaledHeight = std::max(1, int(std::lround(decoded->height * scale)));
  }
  picture.sourceFormat = decoded->format;
  picture.sourceWidth = decoded->width;
  picture.sourceHeight = decoded->height;
  const auto width = static_cast<int>(picture.geometry.width), height = static_cast<int>(picture.geometry.height);
  if (!makePicturePool(picture.rendered, AV_PIX_FMT_YUV420P, width, height) ||
      !makePicturePool(picture.scaled, AV_PIX_FMT_YUV420P, picture.scaledWidth, picture.scaledHeight))
    return AVERROR(ENOMEM);
  const bool asScaled = format == AV_PIX_FMT_YUV420P && decoded->width == picture.scaledWidth &&
                        decoded->height == picture.scaledHeight && sourceMatrix(decoded) == SWS_CS_ITU709 &&
                        !isFullRange(decoded);
  picture.scaler.reset();
  if (asScaled) return 0;
  picture.scaler.reset(sws_getContext(decoded->width, decoded->height, format, picture.scaledWidth,
                                      picture.scaledHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                      nullptr));
  if (!picture.scaler) return AVERROR(EINVAL);
  // From the source's matrix and range to BT.709 video range.
  sws_setColorspaceDetails(picture.scaler.get(), sws_getCoefficients(sourceMatrix(decoded)), isFullRange(decoded),
                           sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
  return 0;
}

}  // namespace

void setUpEditPicture(EditPicture& picture, const EditGeometry& geometry) {
  picture.geometry = geometry;
  picture.orientation = orientationOf(geometry.layer);
  picture.general = !isQuarterTurn(geometry.layer);
  const auto width = static_cast<int>(geometry.width), height = static_cast<int>(geometry.height);
  picture.scaledWidth = picture.orientation.swapsAxes() ? height : width;
  picture.scaledHeight = picture.orientation.swapsAxes() ? width : height;
}

int renderEditPicture(EditPicture& picture, const AVFrame* decoded, ffmpeg::FramePtr& rendered) {
  const auto width = static_cast<int>(picture.geometry.width), height = static_cast<int>(picture.geometry.height);
  if (width <= 0 || height <= 0) return AVERROR(EINVAL);
  if (decoded->format != picture.sourceFormat || decoded->width != picture.sourceWidth ||
      decoded->height != picture.sourceHeight) {
    if (const int result = setUpScaling(picture, decoded); result < 0) return result;
  }
  // Scaled and converted, before the turn.
  ffmpeg::FramePtr scaled;
  if (picture.scaler) {
    scaled = pictureFrom(picture.scaled);
    if (!scaled) return AVERROR(ENOMEM);
    const int rows = sws_scale(picture.scaler.get(), decoded->data, decoded->linesize, 0, decoded->height, scaled->data,
                               scaled->linesize);
    if (rows < 0) return rows;
  } else {
    scaled.reset(av_frame_clone(decoded));
    if (!scaled) return AVERROR(ENOMEM);
  }
  if (picture.general) {
    rendered = pictureFrom(picture.rendered);
    if (!rendered) return AVERROR(ENOMEM);
    const double sx = double(picture.scaledWidth) / decoded->width, sy = double(picture.scaledHeight) / decoded->height;
    for (int plane = 0; plane < 3; ++plane) {
      const int shift = plane ? 1 : 0;
      // Black in video range: Y 16, Cb and Cr 128.
      warp(scaled->data[plane], scaled->linesize[plane], picture.scaledWidth, picture.scaledHeight, sx, sy,
           picture.geometry.layer, shift, plane ? 128 : 16, rendered->data[plane], rendered->linesize[plane],
           half(width, shift), half(height, shift));
    }
  } else if (picture.orientation.identity()) {
    rendered = std::move(scaled);
  } else {
    rendered = pictureFrom(picture.rendered);
    if (!rendered) return AVERROR(ENOMEM);
    for (int plane = 0; plane < 3; ++plane) {
      const int shift = plane ? 1 : 0;
      orient(scaled->data[plane], scaled->linesize[plane], half(picture.scaledWidth, shift),
             half(picture.scaledHeight, shift), picture.orientation, rendered->data[plane], rendered->linesize[plane]);
    }
  }
  rendered->color_range = AVCOL_RANGE_MPEG;
  rendered->color_primaries = AVCOL_PRI_BT709;
  rendered->color_trc = AVCOL_TRC_BT709;
  rendered->colorspace = AVCOL_SPC_BT709;
  return 0;
}

}  // namespace zem::encoder
