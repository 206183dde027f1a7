#include "encode.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "command_line.h"
#include "finish_movie.h"
#include "media/movie_writer.h"
#include "media/pixel_buffer_adaptor.h"
#include "media/video_input.h"
#include "number_forms.h"
#include "output_file.h"
#include "read_fully.h"

namespace zem::encoder {

namespace {

// The codec table: what each codec word asks of the writer's input.
std::optional<media::VideoSettings> videoSettings(const std::string& codec, std::int64_t w, std::int64_t h,
                                                  std::int32_t fps) {
  media::VideoSettings settings;
  settings.width = w;
  settings.height = h;
  settings.expectedSourceFrameRate = fps;
  std::int64_t keyFrameInterval = static_cast<std::int64_t>(fps) * 2;
  if (codec == "h264") {
    settings.codec = media::VideoCodec::h264;
    settings.averageBitRate = w * h * 6;
    settings.maxKeyFrameInterval = keyFrameInterval;
    settings.profileLevel = media::ProfileLevel::h264HighAutoLevel;
  } else if (codec == "hevc") {
    settings.codec = media::VideoCodec::hevc;
    settings.averageBitRate = w * h * 4;
    settings.maxKeyFrameInterval = keyFrameInterval;
  } else if (codec == "prores422hq") {
    settings.codec = media::VideoCodec::proRes422HQ;
  } else if (codec == "prores4444") {
    settings.codec = media::VideoCodec::proRes4444;
  } else {
    return std::nullopt;
  }
  return settings;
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
  media::FileType type = codec.starts_with("prores") ? media::FileType::quickTimeMovie : media::FileType::mpeg4;
  std::unique_ptr<media::MovieWriter> writer = media::MovieWriter::create(out, type);
  if (!writer) return failed("cannot write " + out);

  std::optional<media::VideoSettings> settings = videoSettings(codec, *w, *h, *fps);
  if (!settings) return failed(std::string(codecUsage));
  std::shared_ptr<media::VideoInput> videoInput = media::VideoInput::create(*settings);
  media::PixelBufferAdaptor adaptor(videoInput, {media::pixelFormat32BGRA, *w, *h});
  writer->addInput(videoInput);
  if (!writer->startWriting()) return failed("cannot start: " + errorText(*writer));
  writer->startSession({0, 1});

  const std::int64_t rowBytes = *w * 4;
  const std::int64_t frameSize = rowBytes * *h;
  // aligned_alloc wants a multiple of the alignment.
  std::size_t blockSize = static_cast<std::size_t>((frameSize + 63) / 64 * 64);
  std::unique_ptr<std::uint8_t, FreeDeleter> frame(static_cast<std::uint8_t*>(std::aligned_alloc(64, blockSize)));
  if (!frame) return failed("no memory for a frame of " + std::to_string(frameSize) + " bytes");

  widenPipe(input);
  std::int64_t n = 0;
  for (;;) {
    // Input that cannot be read is a failure, never the end of it.
    int readError = 0;
    if (!readFully(input, frameSize, frame.get(), readError)) {
      if (readError != 0) return failed("input: " + std::string(std::strerror(readError)));
      break;
    }
    std::shared_ptr<media::PixelBufferPool> pool = adaptor.pixelBufferPool();
    if (!pool) return failed("no pixel buffer pool: " + errorText(*writer));
    media::PixelBuffer buffer = pool->createPixelBuffer();
    if (!buffer) return failed("no pixel buffer");

    std::uint8_t* base = buffer.baseAddress();
    std::int64_t bytesPerRow = buffer.bytesPerRow();
    for (std::int64_t r = 0; r < *h; ++r)
      std::memcpy(base + r * bytesPerRow, frame.get() + r * rowBytes, static_cast<std::size_t>(rowBytes));

    // Back-pressure: the append waits while the input's queue is full, and
    // the input is not read meanwhile, so the host's writes block. A writer
    // that has stopped refuses the frame.
    if (!adaptor.appendPixelBuffer(buffer, {n, *fps}))
      return failed("frame " + std::to_string(n) + ": " + errorText(*writer));
    n += 1;
  }

  videoInput->markAsFinished();
  return finishMovie(*writer, "ok " + std::to_string(n));
}

}  // namespace zem::encoder
