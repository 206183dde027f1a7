#include "encode.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "colour_conversion.h"
#include "command_line.h"
#include "movie_file.h"
#include "number_forms.h"
#include "output_file.h"
#include "picture_pool.h"
#include "read_fully.h"
#include "video_coding.h"

namespace zem::encoder {

namespace {

// The codec table: how each codec word is coded with FFmpeg. Speed presets
// were chosen with bench/encode_bench.sh (1080p from a pipe on two cores):
// - libx264 "superfast": 64 to 72 frames per second, the slowest preset that
//   keeps 1080p above 60 ("veryfast": about 48). It keeps CABAC and the 8x8
//   transform, so the stream really is High profile ("ultrafast" drops both
//   and gives Constrained Baseline whatever profile is asked for);
// - libx265 "ultrafast": about 29 frames per second, the only preset near
//   real time at 1080p on two cores (the next one, "superfast", is a third
//   slower);
// - ProRes with prores_aw: four to five times as fast as prores_ks at the
//   same profile (ffmpeg alone, 1080p: 44 against 9 frames per second at
//   422 HQ, 18 against 4.5 at 4444). Its pictures are as close to the BGRA
//   source at 422 HQ (49 dB PSNR, prores_ks 48.6) and still far beyond
//   visible loss at 4444 (60 dB, prores_ks 73), and it keeps 4444's alpha
//   channel just as exactly. prores_aw takes only even widths (and, for
//   4444, even heights), and in 4444 it underestimates its output buffer at
//   some large sizes (5760 x 3240, 6016 x 3384, 7680 x 4320, 16384 x 1024
//   measured; every size up to 5120 x 2880 encodes): those go to prores_ks,
//   which encodes every size exactly.
// H.264 and HEVC code 4:2:0, which holds whole chroma samples only: an odd
// size is coded one larger, and x265 codes at least 16 pixels a side
// ("Image size is too small" below).
std::optional<VideoCoding> codingFor(const std::string& codec, int w, int h, std::int32_t fps) {
  VideoCoding coding;
  coding.width = w;
  coding.height = h;
  coding.fps = fps;
  coding.bt709 = isHighDefinition(w, h);
  const int keyInterval = static_cast<int>(std::min<std::int64_t>(std::int64_t(fps) * 2, INT_MAX));
  auto even = [](int side, int least) { return std::max(side + side % 2, least); };
  if (codec == "h264") {
    coding.encoder = "libx264";
    coding.format = AV_PIX_FMT_YUV420P;
    coding.profile = FF_PROFILE_H264_HIGH;
    coding.preset = "superfast";
    coding.codedWidth = even(w, 2), coding.codedHeight = even(h, 2);
    coding.bitRate = std::int64_t(w) * h * 6;
    coding.keyInterval = keyInterval;
  } else if (codec == "hevc") {
    coding.encoder = "libx265";
    coding.format = AV_PIX_FMT_YUV420P;
    coding.profile = FF_PROFILE_HEVC_MAIN;
    coding.preset = "ultrafast";
    coding.codedWidth = even(w, 16), coding.codedHeight = even(h, 16);
    coding.bitRate = std::int64_t(w) * h * 4;
    coding.keyInterval = keyInterval;
  } else if (codec == "prores422hq") {
    coding.encoder = w % 2 == 0 ? "prores_aw" : "prores_ks";
    coding.format = AV_PIX_FMT_YUV422P10;
    coding.profile = FF_PROFILE_PRORES_HQ;
    coding.codedWidth = w, coding.codedHeight = h;
  } else if (codec == "prores4444") {
    const bool aw = w % 2 == 0 && h % 2 == 0 && std::int64_t(w) * h <= 5120 * 2880;
    coding.encoder = aw ? "prores_aw" : "prores_ks";
    coding.format = AV_PIX_FMT_YUVA444P10;
    coding.profile = FF_PROFILE_PRORES_4444;
    coding.codedWidth = w, coding.codedHeight = h;
  } else {
    return std::nullopt;
  }
  return coding;
}

// Sizes and rates the frame arithmetic cannot carry: zero or below, or a
// frame size (w × h × 4) or H.264 bit rate (w × h × 6) beyond 64 bits.
std::optional<std::string> outOfRange(std::int64_t w, std::int64_t h, std::int32_t fps, const std::string& codec) {
  if (w <= 0 || h <= 0 || fps <= 0) return "w, h and fps must be above 0";
  std::int64_t pixels = 0, product = 0;
  int factor = codec == "h264" ? 6 : 4;
  if (__builtin_mul_overflow(w, h, &pixels) || __builtin_mul_overflow(pixels, factor, &product))
    return "frame size too large";
  return std::nullopt;
}

struct FreeDeleter {
  void operator()(std::uint8_t* block) const { std::free(block); }
};

// Rows are read and converted a stretch at a time, a stretch small enough
// to stay in the processor's cache between the read that brings it and the
// conversion that takes it (an even number of rows, as 4:2:0 pairs them).
// Measured at 1080p: stretches of 1 MB took 6% longer, of 96 kB the same.
int rowsAtATime(std::int64_t rowBytes) {
  constexpr std::int64_t kStretch = 256 * 1024;
  return static_cast<int>(std::max<std::int64_t>(2, kStretch / rowBytes / 2 * 2));
}

}  // namespace

Outcome encode(const std::vector<std::string>& own, int input) {
  if (own.size() != 5) return failed(std::string(encodeUsage));
  const std::string& out = own[0];
  std::optional<std::int64_t> w = parseInt64(own[1]), h = parseInt64(own[2]);
  std::optional<std::int32_t> fps = parseInt32(own[3]);
  const std::string& codec = own[4];
  if (!w || !h || !fps) return failed(std::string(encodeUsage));
  if (auto range = outOfRange(*w, *h, *fps, codec)) return failed(*range);

  // Frames read from the file about to be replaced would leave its name to
  // the movie: the source is lost.
  if (isAnInput(out, {}, input)) return failed("cannot write " + out);
  removeOldOutput(out);
  MovieFile movie;
  if (!createMovie(out, codec.starts_with("prores") ? Container::quickTime : Container::mpeg4, movie))
    return failed("cannot write " + out);
  // Sizes FFmpeg cannot hold a picture of (more than 2^31 a side, or a
  // picture of more than 2^28 pixels) are left to the encoder to refuse.
  const int width = static_cast<int>(std::min<std::int64_t>(*w, INT_MAX));
  const int height = static_cast<int>(std::min<std::int64_t>(*h, INT_MAX));
  std::optional<VideoCoding> coding = codingFor(codec, width, height, *fps);
  if (!coding) return failed(std::string(codecUsage));

  VideoEncoder encoder;
  int result = openVideoEncoder(*coding, movie, encoder);
  if (result >= 0) result = startMovie(movie);
  if (result < 0) return failed("cannot start: " + ffmpeg::describe(result));
  ScreenConversion conversion;
  PicturePool pictures;
  if (openScreenConversion(conversion, width, height, coding->format, coding->bt709) < 0 ||
      !makePicturePool(pictures, coding->format, coding->codedWidth, coding->codedHeight))
    return failed("no pixel buffer");

  const std::int64_t rowBytes = *w * 4;
  const int rows = rowsAtATime(rowBytes);
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t blockSize = static_cast<std::size_t>((rowBytes * rows + 63) / 64 * 64);
  std::unique_ptr<std::uint8_t, FreeDeleter> stretch(static_cast<std::uint8_t*>(std::aligned_alloc(64, blockSize)));
  if (!stretch) return failed("no pixel buffer");

  widenPipe(input);
  std::int64_t n = 0;
  for (bool more = true; more; ++n) {
    ffmpeg::FramePtr picture = pictureFrom(pictures);
    if (!picture) return failed("no pixel buffer");
    // Frame n, a stretch of rows at a time: converted while its bytes are
    // still in the cache. The input may end anywhere: a partial frame is
    // dropped without a message.
    for (int first = 0; first < height; first += rows) {
      const int now = std::min(rows, height - first);
      int readError = 0;
      if (!readFully(input, rowBytes * now, stretch.get(), readError)) {
        // Input that cannot be read is a failure, never the end of it.
        if (readError != 0) return failed("input: " + std::string(std::strerror(readError)));
        more = false;
        break;
      }
      result = convertScreenRows(conversion, stretch.get(), static_cast<int>(rowBytes), first, now, picture.get());
      if (result < 0) return failed("frame " + std::to_string(n) + ": " + ffmpeg::describe(result));
    }
    if (!more) break;
    fillMargins(picture.get(), width, height);
    picture->pts = n;
    picture->color_range = encoder.context->color_range;
    picture->color_primaries = encoder.context->color_primaries;
    picture->color_trc = encoder.context->color_trc;
    picture->colorspace = encoder.context->colorspace;
    // The encoder takes the picture at once, or holds this thread (and so
    // the host's writes) until it has room: that is all the flow control.
    // No thread of our own reads ahead: one that read and converted while
    // the encoder coded measured 0.98x and 1.00x this loop's speed (1080p,
    // paired runs), as the codecs' threads already keep both cores busy.
    result = encodeInto(movie, encoder.context.get(), encoder.stream, picture.get());
    if (result < 0) return failed("frame " + std::to_string(n) + ": " + ffmpeg::describe(result));
  }

  result = encodeInto(movie, encoder.context.get(), encoder.stream, nullptr);
  if (result >= 0) result = finishMovie(movie);
  if (result < 0) return failed("finish: " + ffmpeg::describe(result));
  return succeeded("ok " + std::to_string(n));
}

}  // namespace zem::encoder
