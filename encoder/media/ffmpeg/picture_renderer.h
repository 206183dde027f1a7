// Renders decoded pictures through a video composition: the layer transform
// (moved into place and scaled; a turn by a multiple of 90 degrees or a
// mirror moves whole pixels, any other turn is resampled, with black where
// the turned picture leaves its bounding box), the render size, and BT.709
// video-range 4:2:0 out.
//
// Threads: one renderer is used by one thread (its reader output's).
#pragma once

#include <memory>
#include <string>

#include "media/ffmpeg/ffmpeg_types.h"
#include "media/media_settings.h"

namespace zem::encoder::media {

class PictureRenderer {
 public:
  explicit PictureRenderer(const VideoComposition& composition);
  // The picture rendered into a buffer of the render size; empty, with
  // `error`, when it cannot be.
  PixelBuffer render(const AVFrame* decoded, std::string& error);

  // The turn or mirror of a transform, as the signed permutation (a b; c d)
  // of its 2 x 2 part: a point (x, y) goes to (a x + c y, b x + d y). A
  // transform that is no such turn or mirror counts as none.
  struct Orientation {
    int a = 1, b = 0, c = 0, d = 1;
    bool swapsAxes() const { return a == 0; }
    bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
  };
  static Orientation orientationOf(const AffineTransform& transform);
  // Whether the transform's 2 x 2 part is a turn by a multiple of 90
  // degrees or a mirror (times a scale), which orient() carries out exactly.
  static bool isQuarterTurn(const AffineTransform& transform);
  // Writes `source` (a plane of width x height samples, the picture scaled
  // by `sx` and `sy` from the size the transform is made for) into `target`
  // (targetWidth x targetHeight) as `transform` places it, bilinear; a
  // `subsampling` of 1 is a chroma plane of half the size either way.
  // Where no source lies, `background`.
  static void warp(const std::uint8_t* source, int sourceStride, int width, int height, double sx, double sy,
                   const AffineTransform& transform, int subsampling, std::uint8_t background, std::uint8_t* target,
                   int targetStride, int targetWidth, int targetHeight);
  // Writes `source` (width x height samples of `bytes` bytes) turned by
  // `orientation` into `target`.
  static void orient(const std::uint8_t* source, int sourceStride, int width, int height, int bytes,
                     Orientation orientation, std::uint8_t* target, int targetStride);

 private:
  VideoComposition composition_;
  Orientation orientation_;
  bool general_ = false;                    // a turn orient() cannot do: warped
  int scaledWidth_ = 0, scaledHeight_ = 0;  // before the turn
  ffmpeg::ScaleContextPtr scaler_;
  int sourceFormat_ = -1, sourceWidth_ = 0, sourceHeight_ = 0;
  std::shared_ptr<PixelBufferPool> scaled_;    // before the turn
  std::shared_ptr<PixelBufferPool> rendered_;  // the render size
};

}  // namespace zem::encoder::media
