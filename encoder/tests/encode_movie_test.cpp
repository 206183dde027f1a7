// Movies written by the built zem-encode, judged by ffprobe and ffmpeg:
// per-codec stream properties, timing, key frames and colours; input in
// pieces; partial and missing frames; a writer failing mid-stream; and
// memory under back-pressure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "run_command.h"
#include "test_frames.h"

using namespace zem::test;
using namespace std::chrono_literals;

namespace {

const std::string kEncoder = ZEM_ENCODE;

struct CodecCase {
  std::string word;
  std::string out;  // the extension deliberately disagrees with the container
  std::string codecName, profile, tag, majorBrand, pixelFormatPrefix;
  bool interFrames;  // false: every frame is a key frame
  bool alpha;
  int tolerance;  // per channel, 0..255
};

std::ostream& operator<<(std::ostream& out, const CodecCase& c) { return out << c.word; }

// Runs encode with `frames` written whole, then `tail`, then the input closed.
Result encodeFrames(const std::vector<std::string>& args, std::vector<std::string> frames,
                    const std::string& tail = "") {
  std::vector<std::string> argv = {"encode"};
  argv.insert(argv.end(), args.begin(), args.end());
  frames.push_back(tail);
  return encodeInProcess(argv, frames);
}

std::vector<std::string> clip(int width, int height, int count, bool alpha) {
  std::vector<std::string> frames;
  for (int k = 0; k < count; ++k) frames.push_back(patternFrame(width, height, k, alpha));
  return frames;
}

void expectColours(const std::string& file, int width, int height, int k, bool alpha, int tolerance) {
  std::string picture = decodeFrame(file, k);
  ASSERT_EQ(picture.size(), std::size_t(width) * height * 4) << "frame " << k;
  for (int q = 0; q < 4; ++q) {
    int x = (q % 2) * width / 2 + width / 4, y = (q / 2) * height / 2 + height / 4;
    Bgra want = quadrantColour(q, k, alpha), got = meanColour(picture, width, x, y, 8);
    std::string where = file + " frame " + std::to_string(k) + " quadrant " + std::to_string(q);
    EXPECT_NEAR(got.b, want.b, tolerance) << where;
    EXPECT_NEAR(got.g, want.g, tolerance) << where;
    EXPECT_NEAR(got.r, want.r, tolerance) << where;
    EXPECT_NEAR(got.a, want.a, alpha ? 2 : 0) << where;
  }
}

std::string streamText(const std::string& file, const std::string& part) {
  std::string bytes = readFile(file);
  auto at = bytes.find(part);
  return at == std::string::npos ? "" : bytes.substr(at, 2000);
}

class EncodeMovie : public testing::TestWithParam<CodecCase> {};

}  // namespace

TEST_P(EncodeMovie, WritesTheCodecsStreamWithItsTimingKeyFramesAndColours) {
  const CodecCase& c = GetParam();
  const int width = 96, height = 64, fps = 5, count = 23;  // key frames at least every 10
  ScratchDir dir;
  std::string out = dir / c.out;
  Result r = encodeFrames({out, std::to_string(width), std::to_string(height), std::to_string(fps), c.word},
                          clip(width, height, count, c.alpha));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok 23\n");
  EXPECT_EQ(r.err, "");

  nlohmann::json probed = probeFile(out);
  ASSERT_EQ(probed["streams"].size(), 1u);
  const auto& stream = probed["streams"][0];
  EXPECT_EQ(stream["codec_name"], c.codecName);
  EXPECT_EQ(stream["profile"], c.profile);
  EXPECT_EQ(stream["codec_tag_string"], c.tag);
  EXPECT_EQ(stream["width"], width);
  EXPECT_EQ(stream["height"], height);
  EXPECT_TRUE(stream["pix_fmt"].get<std::string>().starts_with(c.pixelFormatPrefix)) << stream["pix_fmt"];
  EXPECT_EQ(stream["r_frame_rate"], "5/1");
  // Standard definition: the BT.601 matrix, video range, sRGB's primaries.
  EXPECT_EQ(stream["color_space"], "smpte170m");
  EXPECT_EQ(stream["color_range"], "tv");
  EXPECT_EQ(stream["color_primaries"], "bt709");
  EXPECT_EQ(probed["format"]["tags"]["major_brand"], c.majorBrand);

  std::int64_t num = 0, den = 0;
  std::vector<ProbedFrame> frames = probeFrames(out, num, den);
  ASSERT_EQ(frames.size(), std::size_t(count));
  std::vector<int> keys;
  for (int n = 0; n < count; ++n) {
    // Frame n is presented at exactly n / fps seconds.
    EXPECT_EQ(frames[n].pts * num * fps, std::int64_t(n) * den) << "frame " << n;
    if (frames[n].key) keys.push_back(n);
  }
  if (c.interFrames)
    EXPECT_EQ(keys, (std::vector<int>{0, 10, 20}));
  else
    EXPECT_EQ(keys.size(), std::size_t(count));

  for (int k : {0, 12, 22}) expectColours(out, width, height, k, c.alpha, c.tolerance);

  // GStreamer, a second judge: every frame, and the colours that went in.
  auto pictures = gstreamerPictures(out, width, height);
  ASSERT_EQ(pictures.size(), std::size_t(count));
  for (int q = 0; q < 4; ++q) {
    const Bgra want = quadrantColour(q, 12, c.alpha);
    const Bgra got =
        meanColour(pictures[12], width, (q % 2) * width / 2 + width / 4, (q / 2) * height / 2 + height / 4, 8);
    EXPECT_NEAR(got.b, want.b, c.tolerance + 2) << "GStreamer, quadrant " << q;
    EXPECT_NEAR(got.g, want.g, c.tolerance + 2) << "GStreamer, quadrant " << q;
    EXPECT_NEAR(got.r, want.r, c.tolerance + 2) << "GStreamer, quadrant " << q;
  }
  EXPECT_NEAR(gstreamerDuration(out), double(count) / fps, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EncodeMovie,
    testing::Values(CodecCase{"h264", "movie.mov", "h264", "High", "avc1", "isom", "yuv420p", true, false, 8},
                    CodecCase{"hevc", "movie.mov", "hevc", "Main", "hvc1", "isom", "yuv420p", true, false, 8},
                    CodecCase{"prores422hq", "movie.mp4", "prores", "HQ", "apch", "qt  ", "yuv422p", false, false, 4},
                    CodecCase{"prores4444", "movie.mp4", "prores", "4444", "ap4h", "qt  ", "yuva444p", false, true, 4}),
    [](const testing::TestParamInfo<CodecCase>& info) { return info.param.word; });

TEST(EncodeSettings, BitRateAndKeyFrameIntervalReachTheEncoders) {
  ScratchDir dir;
  // 160 × 96: 92160 bit/s for H.264, 61440 for HEVC; the encoders count in
  // kbit/s. 12 fps: a key frame at least every 24 frames.
  ASSERT_EQ(encodeFrames({dir / "a.mp4", "160", "96", "12", "h264"}, clip(160, 96, 3, false)).status, 0);
  std::string x264 = streamText(dir / "a.mp4", "x264 - core");
  EXPECT_NE(x264.find(" bitrate=92 "), std::string::npos) << x264;
  EXPECT_NE(x264.find(" keyint=24 "), std::string::npos) << x264;
  EXPECT_NE(x264.find(" rc=abr "), std::string::npos) << x264;

  ASSERT_EQ(encodeFrames({dir / "b.mp4", "160", "96", "12", "hevc"}, clip(160, 96, 3, false)).status, 0);
  std::string x265 = streamText(dir / "b.mp4", "x265 (build");
  EXPECT_NE(x265.find(" bitrate=61 "), std::string::npos) << x265;
  EXPECT_NE(x265.find(" keyint=24 "), std::string::npos) << x265;
  EXPECT_NE(x265.find(" rc=abr "), std::string::npos) << x265;
}

TEST(EncodeSettings, HighDefinitionUsesTheBt709Matrix) {
  ScratchDir dir;
  std::string out = dir / "hd.mp4";
  Result r = encodeFrames({out, "1280", "720", "30", "h264"}, clip(1280, 720, 2, false));
  ASSERT_EQ(r.status, 0) << r.err;
  auto stream = probeFile(out)["streams"][0];
  EXPECT_EQ(stream["color_space"], "bt709");
  EXPECT_EQ(stream["color_primaries"], "bt709");
  EXPECT_EQ(stream["color_transfer"], "bt709");
  EXPECT_EQ(stream["color_range"], "tv");
  expectColours(out, 1280, 720, 1, false, 8);
}

TEST(EncodeInput, PiecesOfAnySizeGiveTheSameMovie) {
  const int width = 48, height = 32, count = 3;
  std::string stream;
  for (const auto& frame : clip(width, height, count, false)) stream += frame;
  ScratchDir dir;
  std::vector<std::string> movies;
  for (std::size_t maxPiece : {stream.size(), std::size_t{1}, std::size_t{997}}) {
    std::string out = dir / ("pieces-" + std::to_string(maxPiece) + ".mp4");
    Process p({kEncoder, "encode", out, std::to_string(width), std::to_string(height), "10", "h264"});
    std::mt19937 random(7);
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t piece = std::min<std::size_t>(1 + random() % maxPiece, stream.size() - at);
      p.write(stream.substr(at, piece));
      at += piece;
    }
    p.closeStdin();
    ASSERT_EQ(p.wait(60s), 0) << p.err();
    EXPECT_EQ(p.out(), "ok 3\n");
    movies.push_back(readFile(out));
  }
  ASSERT_FALSE(movies[0].empty());
  EXPECT_TRUE(movies[1] == movies[0]) << "one byte a write gives another movie";
  EXPECT_TRUE(movies[2] == movies[0]) << "uneven pieces give another movie";
}

TEST(EncodeInput, APartialLastFrameIsDropped) {
  ScratchDir dir;
  std::string out = dir / "partial.mov";
  std::string half = patternFrame(64, 48, 3, false).substr(0, 64 * 48 * 2);
  Result r = encodeFrames({out, "64", "48", "10", "prores422hq"}, clip(64, 48, 3, false), half);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok 3\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(probeFile(out)["streams"][0]["nb_frames"], "3");
  expectColours(out, 64, 48, 2, false, 4);
}

TEST(EncodeInput, NoFramesGiveOkZeroAndAMovieWithoutTracks) {
  ScratchDir dir;
  for (std::string codec : {"h264", "hevc", "prores422hq", "prores4444"}) {
    std::string out = dir / (codec + ".mov");
    // Input that ends inside the first frame is no frame either.
    Result r = encodeFrames({out, "64", "48", "10", codec}, {}, codec == "hevc" ? std::string(100, 'x') : "");
    EXPECT_EQ(r.status, 0) << codec << ": " << r.err;
    EXPECT_EQ(r.out, "ok 0\n") << codec;
    EXPECT_EQ(r.err, "") << codec;
    nlohmann::json probed = probeFile(out);
    EXPECT_EQ(probed["streams"].size(), 0u) << codec;
    EXPECT_EQ(probed["format"]["tags"]["major_brand"], codec.starts_with("prores") ? "qt  " : "isom") << codec;
  }
}

TEST(EncodeFailure, AWriterFailingMidStreamReportsTheRefusedFrame) {
  ScratchDir dir;
  struct Case {
    std::string codec;
    int width, height, frames;
  };
  for (const Case& c : {Case{"prores4444", 160, 120, 120}, Case{"h264", 320, 240, 240}}) {
    std::string out = dir / ("full-" + c.codec + ".mov");
    // The file may not grow past 16 KiB. The program starts with SIGXFSZ at
    // its default action, as a host leaves it: the writes past the limit
    // must fail with EFBIG ("File too large"), not kill it.
    Process p({"prlimit", "--fsize=16384", "--", kEncoder, "encode", out, std::to_string(c.width),
               std::to_string(c.height), "30", c.codec});
    // Noise does not compress, so the file reaches the limit early.
    std::mt19937 random(3);
    std::vector<std::string> noise(4, std::string(std::size_t(c.width) * c.height * 4, '\0'));
    for (auto& frame : noise)
      for (char& byte : frame) byte = static_cast<char>(random());
    // Fed from a thread of its own: a program stuck in its readiness wait
    // stops reading, and the wait below ends it after a minute.
    std::thread feeder([&] {
      for (int k = 0; k < c.frames; ++k) p.write(noise[k % noise.size()]);  // gives up once the program has gone
      p.closeStdin();
    });
    int status = p.wait(60s);
    feeder.join();
    ASSERT_EQ(status, 1) << c.codec << " did not end with a failure: " << p.err();
    EXPECT_EQ(p.out(), "") << c.codec;
    const std::string err = p.err(), suffix = ": File too large\n";
    ASSERT_TRUE(err.starts_with("frame ") && err.ends_with(suffix)) << err;
    std::string number = err.substr(6, err.size() - 6 - suffix.size());
    ASSERT_TRUE(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) << err;
    int refused = std::stoi(number);
    EXPECT_GE(refused, 1) << c.codec;
    EXPECT_LT(refused, c.frames) << c.codec;
  }
}

TEST(EncodePolicy, AHostThatStopsReadingStillGetsAWholeMovieAndStatusZero) {
  ScratchDir dir;
  std::string out = dir / "unread.mp4";
  Process p({kEncoder, "encode", out, "64", "48", "10", "h264"});
  p.closeStdout();  // the success line finds no reader
  for (const auto& frame : clip(64, 48, 12, false)) p.write(frame);
  p.closeStdin();
  EXPECT_EQ(p.wait(60s), 0) << p.err();
  EXPECT_EQ(p.err(), "");
  EXPECT_EQ(probeFile(out)["streams"][0]["nb_frames"], "12");
}

// Windows of any size: odd, tiny, or large screens. ProRes keeps the size
// exactly; H.264 and HEVC code the next even size up (HEVC at least 16
// pixels a side), the last column and row repeated, drawn in the shape of
// w x h.
TEST(EncodeSizes, EveryCodecTakesAnySize) {
  struct Case {
    std::string codec;
    int width, height;
    int codedWidth, codedHeight;
  };
  const Case cases[] = {
      {"h264", 65, 49, 66, 50},    {"h264", 64, 49, 64, 50},       {"h264", 1, 1, 2, 2},
      {"h264", 10, 16, 10, 16},    {"h264", 166, 1, 166, 2},       {"hevc", 65, 49, 66, 50},
      {"hevc", 8, 8, 16, 16},      {"hevc", 1, 33, 16, 34},        {"prores422hq", 65, 49, 65, 49},
      {"prores422hq", 1, 1, 1, 1}, {"prores4444", 65, 49, 65, 49}, {"prores4444", 64, 49, 64, 49},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::string what = c.codec + " " + std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(what);
    const std::string out = dir / (c.codec + "-" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".mov");
    Result r = encodeFrames({out, std::to_string(c.width), std::to_string(c.height), "10", c.codec},
                            clip(c.width, c.height, 3, c.codec == "prores4444"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok 3\n");
    auto stream = probeFile(out)["streams"][0];
    EXPECT_EQ(stream["width"], c.codedWidth);
    EXPECT_EQ(stream["height"], c.codedHeight);
    if (c.codedWidth != c.width || c.codedHeight != c.height) {
      // Drawn in the picture's shape: coded width x aspect = w x coded height / h.
      const std::string sar = stream["sample_aspect_ratio"];
      const double num = std::stod(sar.substr(0, sar.find(':'))), den = std::stod(sar.substr(sar.find(':') + 1));
      EXPECT_NEAR(c.codedWidth * num / den / c.codedHeight, double(c.width) / c.height, 1e-9) << sar;
    }
    if (c.width >= 32 && c.height >= 32)
      expectColours(out, c.codedWidth, c.codedHeight, 2, c.codec == "prores4444", 12);
  }
}

// Large screens prores_aw cannot take in 4444 (it underestimates its
// buffer there) are still encoded, exactly.
TEST(EncodeSizes, LargeScreensEncodeInProRes4444) {
  ScratchDir dir;
  const std::string out = dir / "6k.mov";
  Result r = encodeFrames({out, "6016", "3384", "30", "prores4444"}, {patternFrame(6016, 3384, 0, true)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok 1\n");
  auto stream = probeFile(out)["streams"][0];
  EXPECT_EQ(stream["width"], 6016);
  EXPECT_EQ(stream["height"], 3384);
}

TEST(EncodeInput, InputThatCannotBeReadIsAFailureAndNoInputYetIsNotTheEnd) {
  ScratchDir dir;
  // A directory as standard input.
  Result r = run({"sh", "-c", "exec \"$0\" encode \"$1\" 64 48 10 h264 < /", kEncoder, dir / "dir.mp4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "input: Is a directory\n");

  // A non-blocking pipe, written with pauses: every frame still arrives.
  const std::string out = dir / "paused.mp4";
  Process p({kEncoder, "encode", out, "64", "48", "10", "h264"}, {{}, true, true, false, true});
  for (const auto& frame : clip(64, 48, 5, false)) {
    std::this_thread::sleep_for(50ms);
    p.write(frame);
  }
  p.closeStdin();
  EXPECT_EQ(p.wait(60s), 0) << p.err();
  EXPECT_EQ(p.out(), "ok 5\n");
}

// The child's peak resident memory so far, in bytes (0 once it has gone).
std::int64_t peakMemory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

TEST(EncodeBackPressure, ASlowEncoderHoldsTheProducerBackAndMemoryStaysBounded) {
  // 2,000 frames of 640 × 360: 1.8 GB through the pipe, far more than an
  // encoder that kept reading ahead could hold without its memory showing it.
  const int width = 640, height = 360, count = 2000;
  ScratchDir dir;
  std::string out = dir / "long.mp4";
  std::vector<std::string> frames = clip(width, height, 8, false);
  Process p({kEncoder, "encode", out, std::to_string(width), std::to_string(height), "30", "h264"});
  std::int64_t peak = 0;
  for (int k = 0; k < count; ++k) {
    p.write(frames[k % frames.size()]);  // blocks while the encoder is behind
    if (k % 20 == 0) peak = std::max(peak, peakMemory(p.pid()));
  }
  p.closeStdin();
  std::optional<std::string> line;
  for (int i = 0; i < 3000 && !line; ++i) {
    peak = std::max(peak, peakMemory(p.pid()));
    line = p.readLine(20ms);
  }
  ASSERT_TRUE(line) << p.err();
  EXPECT_EQ(*line, "ok 2000");
  ASSERT_EQ(p.wait(), 0) << p.err();
  EXPECT_EQ(probeFile(out)["streams"][0]["nb_frames"], "2000");
  // The encoder's working set (the one-frame queue, the codec's look-ahead,
  // the sanitizers' bookkeeping) measured 83 MB under AddressSanitizer;
  // 120 MB leaves room for that to vary, while an encoder that read 40
  // frames (37 MB) ahead of its encoding would go past it, and one that read
  // ahead freely would hold much of the 1.8 GB.
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 120'000'000) << "peak " << peak / 1000000 << " MB";
  RecordProperty("peak_rss_mb", std::to_string(peak / 1000000));
}
