#include "media/ffmpeg/picture_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace zem::encoder::media {

namespace {

// The matrix a decoded picture's colours were made with, as the stream
// says, else as players assume (BT.709 for high definition).
int matrixOf(const AVFrame* frame) {
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_SMPTE170M;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    default:
      return frame->width >= 1280 || frame->height > 576 ? SWS_CS_ITU709 : SWS_CS_SMPTE170M;
  }
}

bool isRgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
  return layout && (layout->flags & AV_PIX_FMT_FLAG_RGB);
}

}  // namespace

PictureRenderer::Orientation PictureRenderer::orientationOf(const AffineTransform& t) {
  const double scale = std::hypot(t.a, t.b);
  if (!(scale > 0)) return {};
  auto unit = [scale](double v) { return int(std::lround(v / scale)); };
  Orientation o{unit(t.a), unit(t.b), unit(t.c), unit(t.d)};
  const bool permutation =
      std::abs(o.a) + std::abs(o.b) == 1 && std::abs(o.c) + std::abs(o.d) == 1 && o.a * o.c + o.b * o.d == 0;
  return permutation ? o : Orientation{};
}

bool PictureRenderer::isQuarterTurn(const AffineTransform& t) {
  const double scale = std::hypot(t.a, t.b);
  if (!(scale > 0)) return true;  // no picture to turn
  const Orientation o = orientationOf(t);
  auto near = [scale](double v, int unit) { return std::fabs(v / scale - unit) < 1e-6; };
  return near(t.a, o.a) && near(t.b, o.b) && near(t.c, o.c) && near(t.d, o.d);
}

void PictureRenderer::warp(const std::uint8_t* source, int sourceStride, int width, int height, double sx, double sy,
                           const AffineTransform& t, int subsampling, std::uint8_t background, std::uint8_t* target,
                           int targetStride, int targetWidth, int targetHeight) {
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

void PictureRenderer::orient(const std::uint8_t* source, int sourceStride, int width, int height, int bytes,
                             Orientation o, std::uint8_t* target, int targetStride) {
  // Output (X, Y) shows source (x, y) with X = a x + c y + ox, Y = b x + d y
  // + oy; a signed permutation is its own transpose's inverse, so x = a (X -
  // ox) + b (Y - oy) and y = c (X - ox) + d (Y - oy).
  const int outWidth = o.swapsAxes() ? height : width;
  const int outHeight = o.swapsAxes() ? width : height;
  const int ox = (o.a < 0 ? width - 1 : 0) + (o.c < 0 ? height - 1 : 0);
  const int oy = (o.b < 0 ? width - 1 : 0) + (o.d < 0 ? height - 1 : 0);
  const std::ptrdiff_t step = std::ptrdiff_t(o.a) * bytes + std::ptrdiff_t(o.c) * sourceStride;
  for (int Y = 0; Y < outHeight; ++Y) {
    const int x = o.a * (0 - ox) + o.b * (Y - oy), y = o.c * (0 - ox) + o.d * (Y - oy);
    const std::uint8_t* from = source + std::ptrdiff_t(y) * sourceStride + std::ptrdiff_t(x) * bytes;
    std::uint8_t* to = target + std::ptrdiff_t(Y) * targetStride;
    if (bytes == 1) {
      for (int X = 0; X < outWidth; ++X, from += step) to[X] = *from;
    } else {
      for (int X = 0; X < outWidth; ++X, from += step) std::memcpy(to + X * bytes, from, std::size_t(bytes));
    }
  }
}

PictureRenderer::PictureRenderer(const VideoComposition& composition)
    : composition_(composition),
      orientation_(orientationOf(composition.layerTransform)),
      general_(!isQuarterTurn(composition.layerTransform)) {
  scaledWidth_ = orientation_.swapsAxes() ? composition.renderHeight : composition.renderWidth;
  scaledHeight_ = orientation_.swapsAxes() ? composition.renderWidth : composition.renderHeight;
}

PixelBuffer PictureRenderer::render(const AVFrame* decoded, std::string& error) {
  if (composition_.renderWidth <= 0 || composition_.renderHeight <= 0) {
    error = ffmpeg::describe(AVERROR(EINVAL));
    return {};
  }
  if (!scaler_ || decoded->format != sourceFormat_ || decoded->width != sourceWidth_ ||
      decoded->height != sourceHeight_) {
    const auto format = static_cast<AVPixelFormat>(decoded->format);
    if (general_) {
      // Scaled first by the transform's own scale (its determinant's root,
      // never up), so that the warp samples a picture of about the size it
      // draws and a large source does not alias.
      const AffineTransform& t = composition_.layerTransform;
      const double scale = std::min(1.0, std::sqrt(std::fabs(t.a * t.d - t.b * t.c)));
      scaledWidth_ = std::max(1, int(std::lround(decoded->width * scale)));
      scaledHeight_ = std::max(1, int(std::lround(decoded->height * scale)));
    }
    scaler_.reset(sws_getContext(decoded->width, decoded->height, format, scaledWidth_, scaledHeight_,
                                 AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler_) {
      error = ffmpeg::describe(AVERROR(EINVAL));
      return {};
    }
    // From the source's matrix and range to BT.709 video range.
    const int* from = sws_getCoefficients(matrixOf(decoded));
    const int* to = sws_getCoefficients(composition_.bt709 ? SWS_CS_ITU709 : SWS_CS_SMPTE170M);
    const int fullRange = isRgb(format) || decoded->color_range == AVCOL_RANGE_JPEG;
    sws_setColorspaceDetails(scaler_.get(), from, fullRange, to, 0, 0, 1 << 16, 1 << 16);
    sourceFormat_ = decoded->format;
    sourceWidth_ = decoded->width;
    sourceHeight_ = decoded->height;
    rendered_ = makePixelBufferPool(AV_PIX_FMT_YUV420P, composition_.renderWidth, composition_.renderHeight);
    scaled_ = orientation_.identity() && !general_
                  ? rendered_
                  : makePixelBufferPool(AV_PIX_FMT_YUV420P, scaledWidth_, scaledHeight_);
    if (!rendered_ || !scaled_) {
      error = ffmpeg::describe(AVERROR(ENOMEM));
      return {};
    }
  }
  PixelBuffer scaled = scaled_->createPixelBuffer();
  if (!scaled) {
    error = ffmpeg::describe(AVERROR(ENOMEM));
    return {};
  }
  AVFrame* into = avFrame(scaled);
  const int rows =
      sws_scale(scaler_.get(), decoded->data, decoded->linesize, 0, decoded->height, into->data, into->linesize);
  if (rows < 0) {
    error = ffmpeg::describe(rows);
    return {};
  }
  PixelBuffer result;
  if (general_) {
    result = rendered_->createPixelBuffer();
    if (!result) {
      error = ffmpeg::describe(AVERROR(ENOMEM));
      return {};
    }
    AVFrame* out = avFrame(result);
    const double sx = double(scaledWidth_) / decoded->width, sy = double(scaledHeight_) / decoded->height;
    for (int plane = 0; plane < 3; ++plane) {
      const int shift = plane ? 1 : 0;
      // Black in video range: Y 16, Cb and Cr 128.
      warp(into->data[plane], into->linesize[plane], scaledWidth_, scaledHeight_, sx, sy, composition_.layerTransform,
           shift, plane ? 128 : 16, out->data[plane], out->linesize[plane], -((-composition_.renderWidth) >> shift),
           -((-composition_.renderHeight) >> shift));
    }
  } else if (orientation_.identity()) {
    result = std::move(scaled);
  } else {
    result = rendered_->createPixelBuffer();
    if (!result) {
      error = ffmpeg::describe(AVERROR(ENOMEM));
      return {};
    }
    AVFrame* out = avFrame(result);
    for (int plane = 0; plane < 3; ++plane) {
      const int shift = plane ? 1 : 0;
      orient(into->data[plane], into->linesize[plane], -((-scaledWidth_) >> shift), -((-scaledHeight_) >> shift), 1,
             orientation_, out->data[plane], out->linesize[plane]);
    }
  }
  AVFrame* out = avFrame(result);
  out->color_range = AVCOL_RANGE_MPEG;
  out->color_primaries = composition_.bt709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  out->color_trc = composition_.bt709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  out->colorspace = composition_.bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  return result;
}

}  // namespace zem::encoder::media
