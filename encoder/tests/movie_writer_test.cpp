// The media layer in process: what the writer, its input and the adaptor
// promise the commands over a writer's life.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <semaphore>
#include <thread>

#include "common/ffmpeg/ffmpeg_support.h"
#include "media/movie_writer.h"
#include "media/pixel_buffer_adaptor.h"
#include "test_frames.h"

using namespace zem::encoder::media;
using zem::ffmpeg::describe;
using zem::ffmpeg::silenceLogging;
using zem::test::ScratchDir;

namespace {

VideoSettings settingsFor(VideoCodec codec, int width, int height) {
  VideoSettings settings;
  settings.codec = codec;
  settings.width = width;
  settings.height = height;
  settings.expectedSourceFrameRate = 10;
  return settings;
}

// Finishes the writer and gives the ids of the threads the completion ran on.
std::vector<std::thread::id> finish(MovieWriter& writer) {
  std::vector<std::thread::id> calls;
  std::binary_semaphore done(0);
  writer.finishWriting([&] {
    calls.push_back(std::this_thread::get_id());
    done.release();
  });
  done.acquire();
  return calls;
}

}  // namespace

TEST(MovieWriter, PoolReadinessAndCompletionFollowTheWritersLife) {
  silenceLogging();
  ScratchDir dir;
  std::string out = dir / "life.mov";
  auto writer = MovieWriter::create(out, FileType::quickTimeMovie);
  ASSERT_TRUE(writer);
  auto input = VideoInput::create(settingsFor(VideoCodec::proRes422HQ, 64, 48));
  PixelBufferAdaptor adaptor(input, {pixelFormat32BGRA, 64, 48});
  auto ownPool = PixelBufferPool::create(pixelFormat32BGRA, 64, 48);
  ASSERT_TRUE(ownPool);

  // Before the writer starts: no pool, not ready, frames refused.
  writer->addInput(input);
  EXPECT_EQ(writer->status(), WriterStatus::unknown);
  EXPECT_EQ(adaptor.pixelBufferPool(), nullptr);
  EXPECT_FALSE(input->isReadyForMoreMediaData());
  EXPECT_FALSE(adaptor.appendPixelBuffer(ownPool->createPixelBuffer(), {0, 10}));

  ASSERT_TRUE(writer->startWriting()) << writer->error().value_or("");
  EXPECT_EQ(writer->status(), WriterStatus::writing);
  writer->startSession({0, 1});
  auto pool = adaptor.pixelBufferPool();
  ASSERT_NE(pool, nullptr);
  for (int n = 0; n < 5; ++n) {
    PixelBuffer buffer = pool->createPixelBuffer();
    ASSERT_TRUE(buffer);
    EXPECT_GE(buffer.bytesPerRow(), 64 * 4);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.baseAddress()) % 64, 0u);
    std::string picture = zem::test::patternFrame(64, 48, n, false);
    for (int r = 0; r < 48; ++r) std::memcpy(buffer.baseAddress() + r * buffer.bytesPerRow(), &picture[r * 256], 256);
    while (!input->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(adaptor.appendPixelBuffer(buffer, {n, 10}));
  }

  // Once finished, the input takes nothing more.
  input->markAsFinished();
  EXPECT_FALSE(input->isReadyForMoreMediaData());
  EXPECT_FALSE(adaptor.appendPixelBuffer(pool->createPixelBuffer(), {5, 10}));

  auto calls = finish(*writer);
  EXPECT_EQ(writer->status(), WriterStatus::completed);
  EXPECT_EQ(writer->error(), std::nullopt);
  writer.reset();  // joins the writer's own thread: no second call can follow
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0], std::this_thread::get_id());
  EXPECT_EQ(zem::test::probeFile(out)["streams"][0]["nb_frames"], "5");
}

TEST(MovieWriter, AFailedStartKeepsFfmpegsWordsAndStillCompletes) {
  silenceLogging();
  ScratchDir dir;
  auto writer = MovieWriter::create(dir / "odd.mov", FileType::quickTimeMovie);
  ASSERT_TRUE(writer);
  // No picture has no width; the encoder refuses to open.
  auto input = VideoInput::create(settingsFor(VideoCodec::proRes422HQ, 0, 48));
  PixelBufferAdaptor adaptor(input, {pixelFormat32BGRA, 0, 48});
  writer->addInput(input);
  EXPECT_FALSE(writer->startWriting());
  EXPECT_EQ(writer->status(), WriterStatus::failed);
  EXPECT_EQ(writer->error(), describe(AVERROR(EINVAL)));
  EXPECT_EQ(adaptor.pixelBufferPool(), nullptr);
  EXPECT_FALSE(input->isReadyForMoreMediaData());

  // Finishing a writer that never started calls back all the same.
  EXPECT_EQ(finish(*writer).size(), 1u);
  EXPECT_EQ(writer->status(), WriterStatus::failed);
}

TEST(MovieWriter, CannotBeCreatedWhereNoFileCanBeOpened) {
  ScratchDir dir;
  EXPECT_EQ(MovieWriter::create(dir / "missing/a.mp4", FileType::mpeg4), nullptr);
  EXPECT_EQ(MovieWriter::create(dir / "", FileType::mpeg4), nullptr);  // a directory
}

TEST(MovieWriter, APathThatLooksLikeAUrlIsAFileName) {
  ScratchDir dir;
  auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir / "");
  auto writer = MovieWriter::create("pipe:1", FileType::mpeg4);
  std::filesystem::current_path(here);
  EXPECT_NE(writer, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir / "pipe:1"));
}
