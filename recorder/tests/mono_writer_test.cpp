// MonoWriter and its track file: the down-mix, the open/write/close rules,
// and real files judged by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <numbers>
#include <thread>

#include "mono_writer.h"
#include "test_support/media_judge.h"
#include "test_support/process.h"
#include "test_support/scratch_dir.h"

extern "C" {
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using zem::Event;
using zem::recorder::AudioFormat;
using zem::recorder::MonoWriter;
using zem::recorder::PCMBuffer;
using zem::test::ScratchDir;

namespace {

struct Events {
  std::vector<Event> list;
  zem::LineSink sink() {
    return [this](std::string_view line) { list.push_back(Event::parse(line)); };
  }
};

AudioFormat format(double rate, std::uint32_t channels, bool interleaved,
                   AudioFormat::Sample sample = AudioFormat::Sample::Float32) {
  AudioFormat f;
  f.sampleRate = rate;
  f.channelCount = channels;
  f.interleaved = interleaved;
  f.sample = sample;
  return f;
}

// A float buffer of `frames` frames whose sample of frame i, channel c is
// value(i, c).
std::shared_ptr<PCMBuffer> buffer(const AudioFormat& f, std::uint32_t frames,
                                  const std::function<float(std::uint32_t, std::uint32_t)>& value) {
  auto pcm = PCMBuffer::make(f, frames);
  pcm->setFrameLength(frames);
  if (!pcm->hasFloatData()) return pcm;  // left zeroed
  for (std::uint32_t c = 0; c < f.channelCount; ++c) {
    auto* area = static_cast<float*>(pcm->buffers()[f.interleaved ? 0 : c].data);
    for (std::uint32_t i = 0; i < frames; ++i) area[f.interleaved ? i * f.channelCount + c : i] = value(i, c);
  }
  return pcm;
}

std::shared_ptr<PCMBuffer> constant(const AudioFormat& f, std::uint32_t frames, std::vector<float> perChannel) {
  return buffer(f, frames, [perChannel](std::uint32_t, std::uint32_t c) { return perChannel[c]; });
}

// Feeds `seconds` of a sine tone (the same on every channel unless `channelSign`
// says otherwise) in buffers of changing sizes. Returns the frames written.
std::int64_t feedTone(MonoWriter& writer, const AudioFormat& f, double hertz, double seconds, float amplitude,
                      std::vector<float> channelSign = {}, std::optional<double> pace = std::nullopt) {
  static const std::uint32_t sizes[] = {441, 1024, 37, 4800, 1, 2000};
  if (channelSign.empty()) channelSign.assign(f.channelCount, 1.0f);
  const std::int64_t total = std::int64_t(seconds * f.sampleRate);
  std::int64_t done = 0;
  for (int k = 0; done < total; ++k) {
    const std::uint32_t n = std::uint32_t(std::min<std::int64_t>(sizes[k % 6], total - done));
    auto pcm = buffer(f, n, [&](std::uint32_t i, std::uint32_t c) {
      return channelSign[c] * amplitude *
             float(std::sin(2 * std::numbers::pi * hertz * double(done + i) / f.sampleRate));
    });
    writer.write(*pcm, 1.7e9 + double(done) / f.sampleRate, pace);
    done += n;
  }
  return done;
}

std::vector<float> decode(const fs::path& path) { return zem::test::decodeMono(path); }

Event probe(const fs::path& path) { return zem::test::probeFile(path); }

std::vector<std::string> rootBoxes(const fs::path& path) { return zem::test::topLevelBoxes(path); }

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Frequency by upward zero crossings, leaving out the first and last quarter second.
double frequency(const std::vector<float>& s, int rate) {
  const std::size_t from = std::size_t(rate / 4), to = s.size() - std::size_t(rate / 4);
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if (s[i - 1] <= 0 && s[i] > 0) ++crossings;
  return crossings / (double(to - from) / rate);
}

double rms(const std::vector<float>& s, int rate) {
  double sum = 0;
  const std::size_t from = std::size_t(rate / 4), to = s.size() - std::size_t(rate / 4);
  for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from));
}

float maxAbs(const std::vector<float>& s) {
  float m = 0;
  for (float v : s) m = std::max(m, std::fabs(v));
  return m;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Runs `work` with this process's files limited to `bytes`: writes past the
// limit fail with EFBIG, as on a full disk (SIGXFSZ ignored meanwhile).
void withFileSizeLimit(rlim_t bytes, const std::function<void()>& work) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = bytes;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  work();
  setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
}

// The track-file module silences FFmpeg once, when it is loaded. This run
// loads it first (by writing one track), notes the level the module left,
// then raises it to warnings: FFmpeg's notes (such as the second pass that
// moves the index to the front) would bury the test output, its warnings
// and errors should still show.
int levelAfterLoad = 0;

class LoadTheModule : public ::testing::Environment {
 public:
  void SetUp() override {
    ScratchDir dir;
    MonoWriter writer(dir.path() / "load.m4a", nullptr);
    writer.write(*constant(format(48000, 1, true), 480, {0.0f}), 1.0);
    levelAfterLoad = av_log_get_level();
    av_log_set_level(AV_LOG_WARNING);
  }
};

const auto* const kLoadTheModule = ::testing::AddGlobalTestEnvironment(new LoadTheModule);

}  // namespace

TEST(TrackFileModule, SilencesFFmpegOnceWhenLoadedAndLeavesALaterLevelAlone) {
  EXPECT_EQ(levelAfterLoad, AV_LOG_QUIET);
  ScratchDir dir;
  MonoWriter writer(dir.path() / "mic.m4a", nullptr);
  writer.write(*constant(format(48000, 1, true), 4800, {0.25f}), 1.0);
  writer.close();
  EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING) << "opening and closing a track keeps the level it found";
}

// ---- the down-mix ----

TEST(Downmix, AveragesTheFirstChannelCountSamplesOfEveryFrame) {
  struct Case {
    const char* name;
    std::uint32_t channels;
    bool interleaved;
    std::uint32_t stride;
    std::vector<std::vector<float>> areas;
    std::vector<float> mono;
    float peak;
  };
  const Case cases[] = {
      {"interleaved (0.5, -0.5) is silence", 2, true, 2, {{0.5f, -0.5f, 0.5f, -0.5f}}, {0, 0}, 0},
      {"interleaved (1, 0) is 0.5", 2, true, 2, {{1.0f, 0.0f, 1.0f, 0.0f}}, {0.5f, 0.5f}, 0.5f},
      {"separate channels average sample i",
       2,
       false,
       1,
       {{0.2f, -0.4f, 1.0f}, {0.6f, -0.2f, 0.0f}},
       {0.4f, -0.3f, 0.5f},
       0.5f},
      {"one channel is copied", 1, true, 1, {{0.25f, -0.75f, 0.125f}}, {0.25f, -0.75f, 0.125f}, 0.75f},
      {"one separate channel is copied", 1, false, 1, {{-0.5f, 0.5f}}, {-0.5f, 0.5f}, 0.5f},
      {"a stride past the channels reads only the channels",
       2,
       true,
       3,
       {{0.25f, 0.75f, 100.0f, -0.5f, -0.5f, -100.0f}},
       {0.5f, -0.5f},
       0.5f},
      {"three channels, equal weight", 3, true, 3, {{0.3f, 0.3f, 0.9f}}, {0.5f}, 0.5f},
      {"NaN never raises the peak", 1, true, 1, {{0.25f, kNaN, 0.125f}}, {0.25f, kNaN, 0.125f}, 0.25f},
      {"a NaN first stays out of the peak", 2, false, 1, {{kNaN, 0.5f}, {0.0f, 0.5f}}, {kNaN, 0.5f}, 0.5f},
      {"no channels give silence", 0, true, 0, {}, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const float*> areas;
    for (const auto& a : c.areas) areas.push_back(a.data());
    std::vector<float> mono(c.mono.size(), 42.0f);
    float peak =
        zem::recorder::downmix(areas, c.channels, c.interleaved, c.stride, std::uint32_t(mono.size()), mono.data());
    EXPECT_EQ(peak, c.peak);
    for (std::size_t i = 0; i < mono.size(); ++i) {
      if (std::isnan(c.mono[i]))
        EXPECT_TRUE(std::isnan(mono[i])) << i;
      else
        EXPECT_FLOAT_EQ(mono[i], c.mono[i]) << i;
    }
  }
}

// The same rules seen through write(): the peak follows the averaged signal
// of whatever layout arrives, and every frame is counted.
TEST(MonoWriter, PeakIsTheLargestAveragedSampleInEveryLayout) {
  struct Case {
    const char* name;
    AudioFormat format;
    std::vector<float> perChannel;
    float peakBefore;
    float peakAfter;
  };
  const Case cases[] = {
      {"interleaved (0.5, -0.5) leaves the peak", format(48000, 2, true), {0.5f, -0.5f}, 0.25f, 0.25f},
      {"interleaved (1, 0) raises it to 0.5", format(48000, 2, true), {1.0f, 0.0f}, 0.0f, 0.5f},
      {"separate channels are averaged", format(48000, 2, false), {0.2f, 0.6f}, 0.0f, 0.4f},
      {"a lower level keeps the higher peak", format(48000, 2, false), {0.2f, 0.6f}, 0.9f, 0.9f},
      {"mono is taken as it is", format(48000, 1, true), {-0.7f}, 0.0f, 0.7f},
      {"NaN leaves the peak", format(48000, 2, true), {kNaN, 0.5f}, 0.125f, 0.125f},
      {"four channels", format(44100, 4, false), {1.0f, 1.0f, -1.0f, 0.2f}, 0.0f, 0.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Events events;
    MonoWriter writer(dir.path() / "mic.m4a", events.sink());
    writer.peak = c.peakBefore;
    writer.write(*constant(c.format, 480, c.perChannel), 10.0);
    EXPECT_FLOAT_EQ(writer.peak, c.peakAfter);
    EXPECT_EQ(writer.frames, 480);
    EXPECT_TRUE(events.list.empty());
  }
}

// ---- opening, counting, failing ----

TEST(MonoWriter, TheFirstBufferOpensTheFileAndFixesFirstAt) {
  ScratchDir dir;
  Events events;
  const fs::path url = dir.path() / "system.m4a";
  MonoWriter writer(url, events.sink());
  EXPECT_EQ(writer.url, url);
  EXPECT_FALSE(writer.file);
  EXPECT_EQ(writer.firstAt, 0);
  EXPECT_EQ(writer.peak, 0);
  EXPECT_EQ(writer.frames, 0);

  // Nothing to write: no file, no firstAt.
  auto empty = PCMBuffer::make(format(48000, 2, true), 64);
  writer.write(*empty, 5.0);
  writer.write(*constant(format(48000, 2, true, AudioFormat::Sample::Int32), 64, {0, 0}), 6.0);
  writer.write(*constant(format(48000, 2, true, AudioFormat::Sample::Int16), 64, {0, 0}), 6.5);
  EXPECT_FALSE(fs::exists(url));
  EXPECT_FALSE(writer.file);
  EXPECT_EQ(writer.firstAt, 0);
  EXPECT_EQ(writer.frames, 0);

  writer.write(*constant(format(48000, 2, true), 480, {0.1f, 0.1f}), 100.25);
  EXPECT_TRUE(fs::exists(url));
  EXPECT_TRUE(writer.file);
  EXPECT_EQ(writer.firstAt, 100.25);
  writer.write(*constant(format(48000, 2, true), 960, {0.1f, 0.1f}), 101.0);
  writer.write(*empty, 102.0);
  writer.write(*constant(format(48000, 2, true, AudioFormat::Sample::Int16), 64, {0, 0}), 103.0);
  EXPECT_EQ(writer.firstAt, 100.25);
  EXPECT_EQ(writer.frames, 1440);
  EXPECT_TRUE(events.list.empty());
}

TEST(MonoWriter, AFailedOpenIsReportedAndTheNextBufferTriesAgain) {
  ScratchDir dir;
  Events events;
  const fs::path folder = dir.path() / "later";
  MonoWriter writer(folder / "mic.m4a", events.sink());
  const auto f = format(48000, 1, true);

  writer.write(*constant(f, 480, {0.5f}), 1.0);
  writer.write(*constant(f, 480, {0.5f}), 2.0);
  ASSERT_EQ(events.list.size(), 2u);
  for (const Event& e : events.list) EXPECT_EQ(e, Event({{"error", "open mic.m4a: No such file or directory"}}));
  EXPECT_FALSE(writer.file);
  EXPECT_EQ(writer.firstAt, 2.0);  // each failed open sets it again
  EXPECT_EQ(writer.frames, 0);     // dropped buffers are not counted
  EXPECT_EQ(writer.peak, 0);

  fs::create_directory(folder);
  writer.write(*constant(f, 4800, {0.25f}), 3.0);
  writer.write(*constant(f, 2400, {0.25f}), 4.0);
  EXPECT_EQ(events.list.size(), 2u);
  EXPECT_TRUE(writer.file);
  EXPECT_EQ(writer.firstAt, 3.0);
  EXPECT_EQ(writer.frames, 7200);
  writer.close();
  EXPECT_FALSE(writer.file);
  EXPECT_NEAR(std::stod(probe(folder / "mic.m4a")["format"]["duration"].get<std::string>()), 0.15, 0.002);
}

TEST(MonoWriter, OpenFailuresCarryTheSystemsDescription) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> url;  // from a fresh directory
    double rate;
    std::string event;
  };
  const Case cases[] = {
      {"missing directory", [](const fs::path& d) { return d / "gone" / "mic.m4a"; }, 48000,
       "open mic.m4a: No such file or directory"},
      {"a directory in the way",
       [](const fs::path& d) {
         fs::create_directory(d / "mic.m4a");
         return d / "mic.m4a";
       },
       48000, "open mic.m4a: Is a directory"},
      {"a rate AAC does not have", [](const fs::path& d) { return d / "system.m4a"; }, 12345,
       "open system.m4a: AAC has no sample rate of 12345 Hz"},
      // Refused at once: waiting for a reader would hold the write queue.
      {"a pipe nobody reads",
       [](const fs::path& d) {
         ::mkfifo((d / "mic.m4a").c_str(), 0600);
         return d / "mic.m4a";
       },
       48000, "open mic.m4a: No such device or address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Events events;
    const fs::path url = c.url(dir.path());
    MonoWriter writer(url, events.sink());
    writer.write(*constant(format(c.rate, 2, true), 256, {0.5f, 0.5f}), 7.0);
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0], Event({{"error", c.event}}));
    EXPECT_FALSE(writer.file);
    EXPECT_EQ(writer.frames, 0);
    EXPECT_EQ(writer.firstAt, 7.0);
    if (c.rate == 12345) {
      EXPECT_FALSE(fs::exists(url)) << "a refused rate leaves no file behind";
    }
  }
}

// /dev/full refuses every write as a full disk does.
TEST(MonoWriter, WritesTheFileRefusesAreReportedCountedAndTheFileStaysOpen) {
  Events events;
  MonoWriter writer("/dev/full", events.sink());
  const auto f = format(48000, 2, true);
  for (int i = 0; i < 150; ++i) writer.write(*constant(f, 480, {0.5f, 0.25f}), 1.0 + i * 0.01);  // 1.5 s
  EXPECT_TRUE(writer.file);
  EXPECT_EQ(writer.frames, 150 * 480);
  EXPECT_FLOAT_EQ(writer.peak, 0.375f);
  ASSERT_GE(events.list.size(), 2u) << "every fragment that cannot be written is reported";
  for (const Event& e : events.list) EXPECT_EQ(e, Event({{"error", "write full: No space left on device"}}));
  const std::size_t written = events.list.size();
  writer.close();
  EXPECT_FALSE(writer.file);
  ASSERT_EQ(events.list.size(), written + 1);
  EXPECT_EQ(events.list.back(), Event({{"error", "close full: No space left on device"}}));
  EXPECT_FALSE(writer.playable);
  // A track file of its own goes through hidden siblings (".<stem>.<random>...");
  // a device is written as it is and never gets one.
  for (const auto& entry : fs::directory_iterator("/dev"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".full")) << entry.path();
}

// A file size limit refuses writes past it; once it is lifted the refused
// bytes go out with the next fragment and nothing is lost.
TEST(MonoWriter, AudioRefusedForAWhileIsWrittenOnceTheFileTakesItAgain) {
  ScratchDir dir;
  Events events;
  const fs::path url = dir.path() / "mic.m4a";
  MonoWriter writer(url, events.sink());
  const auto f = format(48000, 1, true);
  std::int64_t frames = 0;
  withFileSizeLimit(3000, [&] { frames += feedTone(writer, f, 440, 2.0, 0.5f); });
  ASSERT_GE(events.list.size(), 1u);
  for (const Event& e : events.list) EXPECT_EQ(e, Event({{"error", "write mic.m4a: File too large"}}));
  EXPECT_EQ(fs::file_size(url), 3000u);
  const std::size_t reported = events.list.size();
  frames += feedTone(writer, f, 440, 1.0, 0.5f);
  EXPECT_EQ(events.list.size(), reported);
  EXPECT_EQ(writer.frames, frames);
  writer.close();

  auto samples = decode(url);
  EXPECT_NEAR(double(samples.size()), double(frames), 0.05 * 48000);
  EXPECT_NEAR(frequency(samples, 48000), 440, 2);
}

// A disk that refuses writes for minutes: the output held for it stays
// bounded; audio past the bound is counted and comes back as silence, so
// the track still covers all the time it was given.
TEST(MonoWriter, ADiskRefusingForMinutesHoldsBoundedOutputAndTheTrackKeepsItsTime) {
  ScratchDir dir;
  Events events;
  const fs::path url = dir.path() / "system.m4a";
  MonoWriter writer(url, events.sink());
  const auto f = format(48000, 1, true);
  std::int64_t frames = 0;
  std::size_t largestHeld = 0;
  withFileSizeLimit(3000, [&] {
    for (int part = 0; part < 36; ++part) {  // six minutes
      frames += feedTone(writer, f, 440, 10.0, 0.5f);
      largestHeld = std::max(largestHeld, zem::recorder::trackFileHeldBytes(*writer.file));
    }
  });
  // Six minutes at 64 kb/s would be 2.9 MB.
  EXPECT_LE(largestHeld, (std::size_t(2) << 20) + 64 * 1024);
  EXPECT_GE(largestHeld, std::size_t(1) << 20);
  frames += feedTone(writer, f, 440, 1.0, 0.5f);
  writer.close();
  bool noticed = false;
  for (const Event& e : events.list)
    if (e["error"].get<std::string>().find("not kept while the disk refused writes, silence in its place") !=
        std::string::npos)
      noticed = true;
  EXPECT_TRUE(noticed);
  auto samples = decode(url);
  EXPECT_NEAR(double(samples.size()) / 48000, double(frames) / 48000, 0.1) << "all the time given is in the track";
  std::vector<float> last(samples.end() - 48000, samples.end());
  EXPECT_NEAR(frequency(last, 48000), 440, 5) << "audio after the disk came back";
}

// ---- real files ----

TEST(MonoWriterFile, IsOneMonoAacTrackAtTheFirstBuffersRateInAPlainMpeg4AudioFile) {
  struct Case {
    AudioFormat format;
    double hertz;
  };
  const Case cases[] = {
      {format(48000, 2, true), 440},
      {format(44100, 1, true), 1000},
      {format(16000, 3, false), 300},
  };
  for (const Case& c : cases) {
    const int rate = int(c.format.sampleRate);
    SCOPED_TRACE(rate);
    ScratchDir dir;
    Events events;
    const fs::path url = dir.path() / "system.m4a";
    MonoWriter writer(url, events.sink());
    const std::int64_t frames = feedTone(writer, c.format, c.hertz, 2.0, 0.5f);
    writer.close();
    EXPECT_TRUE(events.list.empty());

    Event info = probe(url);
    ASSERT_EQ(info["streams"].size(), 1u);
    const Event& stream = info["streams"][0];
    EXPECT_EQ(stream["codec_type"], "audio");
    EXPECT_EQ(stream["codec_name"], "aac");
    EXPECT_EQ(stream["profile"], "LC");
    EXPECT_EQ(stream["channels"], 1);
    EXPECT_EQ(stream["sample_rate"], std::to_string(rate));
    EXPECT_NE(info["format"]["format_name"].get<std::string>().find("m4a"), std::string::npos);
    EXPECT_EQ(info["format"]["tags"]["major_brand"], "M4A ") << "MPEG-4 audio, as .m4a files are";
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), double(frames) / rate, 0.002)
        << "the index gives the exact length, priming and padding left out";

    // Plain, not fragmented: the index before the data, no fragments, and
    // no temporary file left beside it.
    const auto all = zem::test::boxes(url);
    const auto root = zem::test::topLevelBoxes(url);
    ASSERT_GE(root.size(), 3u);
    EXPECT_EQ(root[0], "ftyp");
    auto moov = std::find(root.begin(), root.end(), "moov");
    auto mdat = std::find(root.begin(), root.end(), "mdat");
    EXPECT_TRUE(moov < mdat) << "index in front";
    EXPECT_FALSE(contains(root, "moof"));
    EXPECT_FALSE(contains(root, "mfra"));
    EXPECT_FALSE(contains(all, "moov/mvex"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    auto samples = decode(url);
    EXPECT_NEAR(double(samples.size()), double(frames), 0.05 * rate);
    EXPECT_NEAR(frequency(samples, rate), c.hertz, 2);
    EXPECT_NEAR(rms(samples, rate), 0.5 / std::sqrt(2.0), 0.02) << "no gain on the way";
  }
}

TEST(MonoWriterFile, ChannelsInAntiPhaseMixToSilenceAndOneSilentChannelHalvesTheLevel) {
  const auto f = format(48000, 2, true);
  ScratchDir dir;
  MonoWriter cancel(dir.path() / "a.m4a", nullptr), half(dir.path() / "b.m4a", nullptr);
  feedTone(cancel, f, 440, 1.0, 0.5f, {1.0f, -1.0f});
  feedTone(half, f, 440, 1.0, 0.5f, {1.0f, 0.0f});
  EXPECT_EQ(cancel.peak, 0);
  EXPECT_NEAR(half.peak, 0.25, 0.001);
  cancel.close();
  half.close();
  EXPECT_LT(maxAbs(decode(dir.path() / "a.m4a")), 1e-4);
  auto halved = decode(dir.path() / "b.m4a");
  EXPECT_NEAR(rms(halved, 48000), 0.25 / std::sqrt(2.0), 0.01);
  EXPECT_NEAR(frequency(halved, 48000), 440, 2);
}

// Samples the AAC encoder would refuse (and with them the frames around
// them) go in as silence or at a limit; the track goes on undisturbed.
TEST(MonoWriterFile, NaNInfinityAndHugeSamplesDoNotBreakTheTrack) {
  ScratchDir dir;
  Events events;
  const fs::path url = dir.path() / "mic.m4a";
  MonoWriter writer(url, events.sink());
  const auto f = format(48000, 1, true);
  const float inf = std::numeric_limits<float>::infinity();
  std::int64_t frames = feedTone(writer, f, 440, 0.5, 0.5f);
  for (float bad : {kNaN, inf, -inf, 1e20f}) writer.write(*constant(f, 100, {bad}), 2.0);
  frames += 400;
  const std::int64_t toneAgain = frames;
  frames += feedTone(writer, f, 440, 1.5, 0.5f);
  EXPECT_EQ(writer.frames, frames);
  writer.close();
  EXPECT_TRUE(events.list.empty());
  auto samples = decode(url);
  EXPECT_NEAR(double(samples.size()), double(frames), 0.05 * 48000);
  std::vector<float> after(samples.begin() + toneAgain + 4800, samples.end());
  EXPECT_NEAR(frequency(after, 48000), 440, 2);
  EXPECT_NEAR(rms(after, 48000), 0.5 / std::sqrt(2.0), 0.02);
}

// A device on time (pace 1) is written exactly as sound that comes from no
// device; one whose clock runs 0.5% fast is resampled into the wall
// clock's time: 0.5% fewer samples, the tone 0.5% higher, as the wall clock
// heard it.
TEST(MonoWriterFile, ADeviceOnTimeIsWrittenUntouchedAndOneOffIsResampledToTheWallClock) {
  const auto f = format(48000, 1, true);
  ScratchDir dir;
  MonoWriter plain(dir.path() / "plain.m4a", nullptr), onTime(dir.path() / "on-time.m4a", nullptr),
      fast(dir.path() / "fast.m4a", nullptr);
  feedTone(plain, f, 1000, 4.0, 0.5f);
  feedTone(onTime, f, 1000, 4.0, 0.5f, {}, 1.0);
  const std::int64_t frames = feedTone(fast, f, 1000, 4.0, 0.5f, {}, 1.005);
  plain.close();
  onTime.close();
  fast.close();
  const auto expected = decode(dir.path() / "plain.m4a");
  EXPECT_TRUE(expected == decode(dir.path() / "on-time.m4a")) << "sample for sample";
  const auto resampled = decode(dir.path() / "fast.m4a");
  EXPECT_NEAR(double(resampled.size()), double(frames) / 1.005, 1024 + 48);
  std::vector<float> settled(resampled.begin() + 48000, resampled.end() - 4800);
  EXPECT_NEAR(frequency(settled, 48000), 1000 * 1.005, 1.0);
}

// While a track is being written it is a fragmented file that already
// decodes, up to its last half-second fragment.
TEST(MonoWriterFile, DecodesWhileItIsBeingWritten) {
  ScratchDir dir;
  const fs::path url = dir.path() / "mic.m4a";
  MonoWriter writer(url, nullptr);
  feedTone(writer, format(48000, 2, false), 440, 2.0, 0.5f);
  EXPECT_TRUE(contains(rootBoxes(url), "moof"));
  auto samples = decode(url);
  EXPECT_GE(samples.size(), std::size_t(1.4 * 48000));
  EXPECT_NEAR(frequency(samples, 48000), 440, 2);
  writer.close();
  EXPECT_FALSE(contains(rootBoxes(url), "moof"));
  EXPECT_NEAR(double(decode(url).size()), 2.0 * 48000, 0.05 * 48000);
}

TEST(MonoWriterFile, SurvivesSigkillUpToAboutTheLastSecond) {
  ScratchDir dir;
  const fs::path url = dir.path() / "system.m4a";
  zem::test::Process writer({MONO_WRITER_TONE, url.string(), "48000", "60"});
  auto line = writer.readLine(std::chrono::seconds(20));
  ASSERT_EQ(line, "writing") << writer.err();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  writer.signal(SIGKILL);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(writer.wait(), 128 + SIGKILL);

  auto samples = decode(url);
  const double seconds = double(samples.size()) / 48000;
  EXPECT_GE(seconds, 2.0);
  EXPECT_GE(seconds, elapsed - 1.0);
  EXPECT_NEAR(frequency(samples, 48000), 440, 2);
}

TEST(MonoWriter, CloseFinishesOnceAndAWriterThatNeverOpenedHasNothingToClose) {
  ScratchDir dir;
  MonoWriter never(dir.path() / "never.m4a", nullptr);
  never.close();
  EXPECT_FALSE(fs::exists(dir.path() / "never.m4a"));

  MonoWriter writer(dir.path() / "mic.m4a", nullptr);
  writer.write(*constant(format(48000, 1, true), 100, {0.5f}), 1.0);  // less than one encoder frame
  writer.close();
  writer.close();
  EXPECT_FALSE(writer.file);
  EXPECT_EQ(writer.frames, 100);
  EXPECT_NEAR(std::stod(probe(dir.path() / "mic.m4a")["format"]["duration"].get<std::string>()), 100 / 48000.0, 0.001);
}
