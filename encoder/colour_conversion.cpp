#include "colour_conversion.h"

#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "bgra_to_yuv420.h"

namespace zem::encoder {

bool isHighDefinition(int width, int height) { return width >= 1280 || height > 576; }

int openScreenConversion(ScreenConversion& conversion, int width, int height, AVPixelFormat format, bool bt709) {
  conversion.format = format;
  conversion.bt709 = bt709;
  conversion.width = width;
  conversion.height = height;
  if (format == AV_PIX_FMT_YUV420P) return 0;
  conversion.scaler.reset(
      sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, format, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!conversion.scaler) return AVERROR(EINVAL);
  // Full-range RGB in, limited-range Y'CbCr out with the chosen matrix.
  const int* matrix = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_SMPTE170M);
  return sws_setColorspaceDetails(conversion.scaler.get(), matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16) < 0
             ? AVERROR(EINVAL)
             : 0;
}

int convertScreenRows(ScreenConversion& conversion, const std::uint8_t* bgra, int stride, int first, int rows,
                      AVFrame* picture) {
  if (conversion.format == AV_PIX_FMT_YUV420P) {
    bgraToYuv420(bgra, stride, conversion.width, rows, conversion.bt709,
                 {picture->data[0] + std::ptrdiff_t(first) * picture->linesize[0],
                  picture->data[1] + std::ptrdiff_t(first / 2) * picture->linesize[1],
                  picture->data[2] + std::ptrdiff_t(first / 2) * picture->linesize[2], picture->linesize[0],
                  picture->linesize[1], picture->linesize[2]});
    return 0;
  }
  const std::uint8_t* source[4] = {bgra};
  const int strides[4] = {stride};
  const int result = sws_scale(conversion.scaler.get(), source, strides, first, rows, picture->data, picture->linesize);
  return result < 0 ? result : 0;
}

void fillMargins(AVFrame* picture, int width, int height) {
  if (picture->width == width && picture->height == height) return;
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
  for (int plane = 0; plane < 4 && picture->data[plane]; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    const int shiftX = chroma ? layout->log2_chroma_w : 0, shiftY = chroma ? layout->log2_chroma_h : 0;
    const int usedWidth = -((-width) >> shiftX), usedHeight = -((-height) >> shiftY);
    const int planeWidth = -((-picture->width) >> shiftX), planeHeight = -((-picture->height) >> shiftY);
    const int bytes = layout->comp[0].step;  // bytes a sample (1, or 2 for 10-bit)
    std::uint8_t* data = picture->data[plane];
    const int stride = picture->linesize[plane];
    for (int y = 0; y < usedHeight; ++y)
      for (int x = usedWidth; x < planeWidth; ++x)
        std::memcpy(data + y * stride + x * bytes, data + y * stride + (usedWidth - 1) * bytes, std::size_t(bytes));
    for (int y = usedHeight; y < planeHeight; ++y)
      std::memcpy(data + y * stride, data + (usedHeight - 1) * stride, std::size_t(planeWidth * bytes));
  }
}

int sourceMatrix(const AVFrame* decoded) {
  switch (decoded->colorspace) {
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
      return isHighDefinition(decoded->width, decoded->height) ? SWS_CS_ITU709 : SWS_CS_SMPTE170M;
  }
}

bool isFullRange(const AVFrame* decoded) {
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(decoded->format));
  return (layout && (layout->flags & AV_PIX_FMT_FLAG_RGB)) || decoded->color_range == AVCOL_RANGE_JPEG;
}

}  // namespace zem::encoder
