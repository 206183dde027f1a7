#include "encode.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "command_line.h"
#include "number_forms.h"
#include "output_file.h"
#include "failure.h"
#include "finish_movie.h"
#include "media/movie_writer.h"
#include "media/pixel_buffer_adaptor.h"
#include "media/video_input.h"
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
void checkRange(std::int64_t w, std::int64_t h, std::int32_t fps, const std::string& codec) {
  if (w <= 0 || h <= 0 || fps <= 0) fail("w, h and fps must be above 0");
  std::int64_t pixels = 0, product = 0;
  int factor = codec == "h264" ? 6 : 4;
  if (__builtin_mul_overflow(w, h, &pixels) || __builtin_mul_overflow(pixels, factor, &product))
    fail("frame size too large");
}

struct FreeDeleter {
  void operator()(std::uint8_t* block) const { std::free(block); }
};

}  // namespace

void encode(const std::vector<std::string>& own) {
  if (own.size() != 5) fail(encodeUsage);
  const std::string& out = own[0];
  std::optional<std::int64_t> w = parseInt64(own[1]), h = parseInt64(own[2]);
  std::optional<std::int32_t> fps = parseInt32(own[3]);
  const std::string& codec = own[4];
  if (!w || !h || !fps) fail(encodeUsage);
  checkRange(*w, *h, *fps, codec);

  // Frames read from the file about to be replaced would leave its name to
  // the movie: the source is lost.
  if (isAnInput(out, {}, STDIN_FILENO)) fail("cannot write " + out);
  removeOldOutput(out);
  media::FileType type = codec.starts_with("prores") ? media::FileType::quickTimeMovie : media::FileType::mpeg4;
  std::unique_ptr<media::MovieWriter> writer = media::MovieWriter::create(out, type);
  if (!writer) fail("cannot write " + out);

  std::optional<media::VideoSettings> settings = videoSettings(codec, *w, *h, *fps);
  if (!settings) fail(codecUsage);
  std::shared_ptr<media::VideoInput> input = media::VideoInput::create(*settings);
  media::PixelBufferAdaptor adaptor(input, {media::pixelFormat32BGRA, *w, *h});
  writer->addInput(input);
  if (!writer->startWriting()) fail("cannot start: " + errorText(*writer));
  writer->startSession({0, 1});

  const std::int64_t rowBytes = *w * 4;
  const std::int64_t frameSize = rowBytes * *h;
  // aligned_alloc wants a multiple of the alignment.
  std::size_t blockSize = static_cast<std::size_t>((frameSize + 63) / 64 * 64);
  std::unique_ptr<std::uint8_t, FreeDeleter> frame(static_cast<std::uint8_t*>(std::aligned_alloc(64, blockSize)));
  if (!frame) fail("no memory for a frame of " + std::to_string(frameSize) + " bytes");

  widenPipe(STDIN_FILENO);
  std::int64_t n = 0;
  int readError = 0;
  // Standard input that cannot be read is a failure, never the end of it.
  auto readFrame = [&] {
    const bool got = readFully(STDIN_FILENO, frameSize, frame.get(), readError);
    if (!got && readError != 0) fail("input: " + std::string(std::strerror(readError)));
    return got;
  };
  bool more = readFrame();
  while (more) {
    std::shared_ptr<media::PixelBufferPool> pool = adaptor.pixelBufferPool();
    if (!pool) fail("no pixel buffer pool: " + errorText(*writer));
    media::PixelBuffer buffer = pool->createPixelBuffer();
    if (!buffer) fail("no pixel buffer");

    std::uint8_t* base = buffer.baseAddress();
    std::int64_t bytesPerRow = buffer.bytesPerRow();
    for (std::int64_t r = 0; r < *h; ++r)
      std::memcpy(base + r * bytesPerRow, frame.get() + r * rowBytes, static_cast<std::size_t>(rowBytes));

    // Back-pressure: standard input is not read while the input is full, so
    // the host's writes block. A writer that has stopped will never be
    // ready again; the append below then reports the refused frame.
    while (!input->isReadyForMoreMediaData() && writer->status() == media::WriterStatus::writing) usleep(1000);
    if (!adaptor.appendPixelBuffer(buffer, {n, *fps}))
      fail("frame " + std::to_string(n) + ": " + errorText(*writer));
    n += 1;
    more = readFrame();
  }

  input->markAsFinished();
  finishMovie(*writer, "ok " + std::to_string(n));
}

}  // namespace zem::encoder
