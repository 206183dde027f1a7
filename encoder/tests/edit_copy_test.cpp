// zem-encode editcopy, judged by ffprobe and ffmpeg: the copy's size and
// orientation, its frames at exactly 30 a second, its settings and sound,
// and the failure lines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>

#include "run_command.h"
#include "test_frames.h"

using namespace zem::test;

namespace {

Result editCopy(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"editcopy"};
  argv.insert(argv.end(), args.begin(), args.end());
  return encodeInProcess(argv);
}

// Sets the first track's matrix (a b c d tx ty, in the track header's
// 16.16 fixed point) of an MPEG-4 file, as a camera writes its orientation.
void setTrackMatrix(const std::string& file, std::array<double, 6> m) {
  std::string bytes = readFile(file);
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  auto put = [&](std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(std::uint32_t(value) >> (24 - 8 * i));
  };
  // moov > trak > tkhd, walking boxes by their sizes.
  auto find = [&](std::size_t from, std::size_t end, const char* type) -> std::size_t {
    for (std::size_t at = from; at + 8 <= end; at += u32(at)) {
      if (bytes.compare(at + 4, 4, type) == 0) return at;
      if (u32(at) < 8) break;
    }
    throw std::runtime_error(std::string("no ") + type + " box in " + file);
  };
  std::size_t moov = find(0, bytes.size(), "moov");
  std::size_t trak = find(moov + 8, moov + u32(moov), "trak");
  std::size_t tkhd = find(trak + 8, trak + u32(trak), "tkhd");
  const bool version1 = bytes[tkhd + 8] == 1;
  std::size_t matrix = tkhd + 12 + (version1 ? 32 : 20) + 16;
  auto fixed = [](double v) { return static_cast<std::int32_t>(std::lround(v * 65536)); };
  const std::int32_t values[9] = {fixed(m[0]), fixed(m[1]), 0,           fixed(m[2]), fixed(m[3]),
                                  0,           fixed(m[4]), fixed(m[5]), 1 << 30};
  for (int i = 0; i < 9; ++i) put(matrix + 4 * i, values[i]);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct Sources {
  ScratchDir dir{"zem-editcopy"};

  // A movie of numbered frames at `rate` (ffmpeg's form: "24", "30000/1001").
  std::string numbered(const std::string& name, int width, int height, const std::string& rate, int frames,
                       const std::vector<std::string>& more = {}) {
    makeNumberedMovie(dir / name, width, height, rate, frames, more);
    return dir / name;
  }

  // A movie of the four-quadrant test picture.
  std::string quadrants(const std::string& name, int width, int height) {
    const std::string raw = dir / (name + ".bgra");
    {
      std::ofstream out(raw, std::ios::binary);
      for (int k = 0; k < 2; ++k) out << patternFrame(width, height, 0, false);
    }
    makeWithFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgra", "-s", std::to_string(width) + "x" + std::to_string(height),
                    "-framerate", "30", "-i", raw, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "10", dir / name});
    return dir / name;
  }
};

bool near(const Bgra& a, const Bgra& b, int tolerance) {
  return std::abs(a.b - b.b) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.r - b.r) <= tolerance;
}

}  // namespace

TEST(EditCopy, EveryOrientationIsWrittenUpright) {
  Sources sources;
  // Sizes that are no multiple of 8 (nor their chroma planes'): a quarter
  // turn goes eight by eight, and the edges on their own.
  const int w = 330, h = 246;
  const std::string source = sources.quadrants("q.mp4", w, h);
  struct Case {
    const char* name;
    std::array<double, 6> matrix;  // as the track header holds it
    std::array<int, 4> shows;      // which source quadrant each quadrant of the copy shows (TL, TR, BL, BR)
    bool ffmpegTurnsIt;            // ffmpeg's own autorotation agrees, as a second judge
  } cases[] = {
      {"upright", {1, 0, 0, 1, 0, 0}, {0, 1, 2, 3}, true},
      {"quarter turn clockwise", {0, 1, -1, 0, h, 0}, {2, 0, 3, 1}, true},
      {"half turn", {-1, 0, 0, -1, w, h}, {3, 2, 1, 0}, true},
      {"quarter turn anticlockwise", {0, -1, 1, 0, 0, w}, {1, 3, 0, 2}, true},
      {"mirrored left to right", {-1, 0, 0, 1, w, 0}, {1, 0, 3, 2}, false},
      {"mirrored top to bottom", {1, 0, 0, -1, 0, h}, {2, 3, 0, 1}, false},
      {"mirrored on the diagonal", {0, 1, 1, 0, 0, 0}, {0, 2, 1, 3}, false},
      {"mirrored on the other diagonal", {0, -1, -1, 0, h, w}, {3, 1, 2, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string turned = sources.dir / "turned.mp4", copy = sources.dir / "copy.mp4";
    makeWithFfmpeg({"-i", source, "-c", "copy", turned});
    setTrackMatrix(turned, c.matrix);
    Result r = editCopy({turned, copy});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "ok\n");

    const bool sideways = c.matrix[0] == 0;
    const int cw = sideways ? h : w, ch = sideways ? w : h;
    auto video = streamOf(probeFile(copy), "video");
    EXPECT_EQ(video["width"], cw);
    EXPECT_EQ(video["height"], ch);
    EXPECT_TRUE(video["side_data_list"].is_null()) << "the copy needs no turning when played";
    const std::string picture = decodeFrame(copy, 0);
    const std::string ffmpegs = c.ffmpegTurnsIt ? decodeFrame(turned, 0) : "";
    for (int q = 0; q < 4; ++q) {
      const int x = (q % 2 ? 3 : 1) * cw / 4, y = (q / 2 ? 3 : 1) * ch / 4;
      const Bgra expected = quadrantColour(c.shows[q], 0, false);
      const Bgra seen = meanColour(picture, cw, x, y, 16);
      EXPECT_TRUE(near(seen, expected, 12))
          << "quadrant " << q << " shows " << seen.r << "," << seen.g << "," << seen.b;
      if (c.ffmpegTurnsIt) {
        EXPECT_TRUE(near(meanColour(ffmpegs, cw, x, y, 16), expected, 12)) << "ffmpeg, quadrant " << q;
      }
    }
  }
}

TEST(EditCopy, SizesSettingsAndContainer) {
  Sources sources;
  struct Case {
    int width, height, copyWidth, copyHeight;
  } cases[] = {
      {3840, 2160, 1920, 1080}, {3024, 1964, 1920, 1246}, {1366, 768, 1366, 768},
      {1080, 1920, 1080, 1920}, {641, 481, 642, 482},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    // ProRes keeps an odd size exactly; 4:2:0 H.264 cannot.
    const bool odd = c.width % 2 || c.height % 2;
    const std::string source = sources.dir / (odd ? "source.mov" : "source.mp4");
    makeWithFfmpeg({"-f", "lavfi", "-i",
                    "testsrc=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":rate=30", "-t",
                    "0.1", "-c:v", odd ? "prores_ks" : "libx264", "-preset", "ultrafast", source});
    // A .mov name still gets an MPEG-4 file.
    const std::string copy = sources.dir / "copy.mov";
    Result r = editCopy({source, copy});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(r.err, "");
    auto probed = probeFile(copy);
    EXPECT_EQ(probed["format"]["tags"]["major_brand"], "isom");
    auto root = topLevelBoxes(copy);
    EXPECT_LT(std::find(root.begin(), root.end(), "moov"), std::find(root.begin(), root.end(), "mdat"))
        << "the index in front";
    ASSERT_EQ(probed["streams"].size(), 1u) << "no sound in, none out";
    auto video = probed["streams"][0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["profile"], "High");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], c.copyWidth);
    EXPECT_EQ(video["height"], c.copyHeight);
    EXPECT_EQ(video["color_range"], "tv");
    EXPECT_EQ(video["color_space"], "bt709");
    EXPECT_EQ(video["color_primaries"], "bt709");
    EXPECT_EQ(video["color_transfer"], "bt709");
    EXPECT_EQ(video["nb_frames"], "3");
    EXPECT_EQ(gstreamerPictures(copy, c.copyWidth, c.copyHeight).size(), 3u) << "GStreamer decodes them all";
  }
}

// Output frame n shows the latest source frame at or before n / 30 s.
TEST(EditCopy, FramesAreSampledAndHeldAtThirtyASecond) {
  Sources sources;
  const int w = 160, h = 120;
  struct Case {
    std::string rate;
    double fps;
    int frames;
    std::vector<std::string> more;  // how the source is made further
    int total;                      // N
    double firstAt;                 // the first source frame's time
  } cases[] = {
      {"24", 24, 24, {}, 30, 0},
      {"60", 60, 60, {}, 30, 0},
      {"30000/1001", 30000.0 / 1001, 30, {}, 30, 0},  // 1.001 s; frame 1 comes just after 1/30 s
      {"15", 15, 15, {}, 30, 0},
      // Sound that runs on for a second: the last frame is held.
      {"30", 30, 30, {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"}, 60, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string source = sources.numbered("n.mp4", w, h, c.rate, c.frames, c.more);
    const std::string copy = sources.dir / "copy.mp4";
    Result r = editCopy({source, copy});
    ASSERT_EQ(r.status, 0) << r.err;

    std::int64_t num = 0, den = 0;
    auto probed = probeFrames(copy, num, den);
    ASSERT_EQ(probed.size(), static_cast<std::size_t>(c.total));
    int sinceKey = 0;
    for (std::size_t n = 0; n < probed.size(); ++n) {
      EXPECT_EQ(probed[n].pts * num * 30, static_cast<std::int64_t>(n) * den) << "frame " << n << " is at n/30 s";
      sinceKey = probed[n].key ? 0 : sinceKey + 1;
      EXPECT_LT(sinceKey, 15) << "a key frame at least every 15 frames";
    }
    auto pictures = decodeAll(copy, w, h);
    ASSERT_EQ(pictures.size(), probed.size());
    for (int n = 0; n < c.total; ++n) {
      // The latest k with k / fps <= n / 30, within the source's frames.
      int k = static_cast<int>(std::floor(n * c.fps / 30 + 1e-9));
      k = std::min(k, c.frames - 1);
      EXPECT_EQ(frameNumber(pictures[n], w, h), k) << "output frame " << n;
    }
  }
}

TEST(EditCopy, ALateFirstFrameIsShownFromTheStart) {
  Sources sources;
  const int w = 160, h = 120;
  const std::string numbered = sources.numbered("n.mp4", w, h, "30", 10);
  // An empty edit of 0.1 s puts the first frame at 3/30 s.
  const std::string late = sources.dir / "late.mp4";
  makeWithFfmpeg({"-itsoffset", "0.1", "-i", numbered, "-c", "copy", late});
  const std::string copy = sources.dir / "copy.mp4";
  Result r = editCopy({late, copy});
  ASSERT_EQ(r.status, 0) << r.err;
  auto pictures = decodeAll(copy, w, h);
  ASSERT_EQ(pictures.size(), 13u);
  const int expected[] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (std::size_t n = 0; n < pictures.size(); ++n)
    EXPECT_EQ(frameNumber(pictures[n], w, h), expected[n]) << "output frame " << n;
}

TEST(EditCopy, SoundBecomesStereoAacAt160k) {
  Sources sources;
  const std::string source = sources.dir / "speech.mp4";
  makeWithFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=44100:duration=3", "-t", "3", "-c:v", "libx264", "-preset",
                  "ultrafast", "-c:a", "pcm_s16le", "-ac", "1", sources.dir / "speech.mov"});
  makeWithFfmpeg({"-i", sources.dir / "speech.mov", "-c:v", "copy", "-c:a", "aac", "-ac", "1", source});
  const std::string copy = sources.dir / "copy.mp4";
  for (const std::string& in : {source, sources.dir / "speech.mov"}) {
    SCOPED_TRACE(in);
    Result r = editCopy({in, copy});
    ASSERT_EQ(r.status, 0) << r.err;
    auto sound = streamOf(probeFile(copy), "audio");
    ASSERT_FALSE(sound.is_null());
    EXPECT_EQ(sound["codec_name"], "aac");
    EXPECT_EQ(sound["sample_rate"], "48000");
    EXPECT_EQ(sound["channels"], 2);
    EXPECT_NEAR(std::stod(sound["bit_rate"].get<std::string>()), 160000, 8000);
    EXPECT_NEAR(std::stod(sound["duration"].get<std::string>()), 3, 0.05);
    auto heard = decodeMono(copy, 48000);
    EXPECT_GT(toneShare(heard, 48000, 440), 0.9);
  }
}

TEST(EditCopy, EachFailureHasItsLine) {
  Sources sources;
  const std::string text = sources.dir / "notes.txt";
  std::ofstream(text) << "not a movie";
  const std::string wav = sources.dir / "sound.wav";
  makeTone(wav, 440, 1);
  const std::string good = sources.numbered("good.mp4", 160, 120, "30", 3);
  // A bare H.264 stream has no duration to count frames from.
  const std::string bare = sources.dir / "bare.h264";
  makeWithFfmpeg({"-i", good, "-c", "copy", "-f", "h264", bare});
  const std::string out = sources.dir / "out.mp4";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{good}, "editcopy <in> <out.mp4>"},
      {{good, out, "more"}, "editcopy <in> <out.mp4>"},
      {{sources.dir / "missing.mp4", out}, "no picture in " + sources.dir / "missing.mp4"},
      {{text, out}, "no picture in " + text},
      {{wav, out}, "no picture in " + wav},
      {{sources.dir.path().string(), out}, "no picture in " + sources.dir.path().string()},
      {{bare, out}, "cannot read " + bare},
      {{good, sources.dir / "no-such-dir/out.mp4"}, "cannot write " + sources.dir / "no-such-dir/out.mp4"},
  };
  for (const auto& c : cases) {
    Result r = editCopy(c.args);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.line + "\n");
  }
}

// Shorter than a frame at 30 a second: no frame to write, and a file that
// still opens.
TEST(EditCopy, AMovieShorterThanOneFrameGivesAnEmptyCopy) {
  Sources sources;
  const std::string blink = sources.dir / "blink.mp4";
  makeWithFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=50", "-t", "0.02", "-c:v", "libx264", blink});
  const std::string copy = sources.dir / "copy.mp4";
  Result r = editCopy({blink, copy});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  auto probed = probeFile(copy);
  EXPECT_EQ(probed["format"]["format_name"], "mov,mp4,m4a,3gp,3g2,mj2");
  std::int64_t num = 0, den = 0;
  EXPECT_TRUE(streamOf(probed, "video").is_null() || probeFrames(copy, num, den).empty());
}

// The sound keeps the source's times: a track that starts after the picture
// begins with silence in the copy, and a pause stays a pause, so sound and
// picture stay in step.
TEST(EditCopy, SoundKeepsItsTimesWithSilenceWhereTheSourceHasNone) {
  Sources sources;
  const std::string late = sources.dir / "late.mp4", gap = sources.dir / "gap.mp4";
  // 2 s of tone under 3 s of picture, starting at 0.5 s (an empty edit).
  makeWithFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-itsoffset", "0.5", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=2", "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                  late});
  // 4 s of tone with nothing between 1.5 s and 2.5 s (the frames taken out
  // keep the times of those that stay).
  makeWithFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=4", "-filter:a", "aselect='not(between(t,1.5,2.5))'", "-t", "4", "-c:v",
                  "libx264", "-preset", "ultrafast", "-c:a", "aac", gap});
  struct Case {
    std::string source;
    double silentFrom, silentTo, soundLength;
  } cases[] = {
      {late, 0, 0.5, 2.5},
      {gap, 1.5, 2.5, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string copy = sources.dir / "copy.mp4";
    Result r = editCopy({c.source, copy});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(std::stod(streamOf(probeFile(copy), "audio")["duration"].get<std::string>()), c.soundLength, 0.05);
    auto heard = decodeMono(copy, 48000);
    auto silent = silentStretches(heard, 48000, 0.005);
    // The tail after the tone's end, if any, is not the question here.
    std::erase_if(silent, [&](const auto& s) { return s.first > c.soundLength - 0.1; });
    ASSERT_EQ(silent.size(), 1u) << "one silent stretch, where the source has no sound";
    // AAC frames (23 ms) bound the tone's edges.
    EXPECT_NEAR(silent[0].first, c.silentFrom, 0.03);
    EXPECT_NEAR(silent[0].second, c.silentTo, 0.03);
  }
}

// A turn by other than a quarter: the picture turned inside its bounding box,
// the corners black, as ffmpeg's own rotate filter draws it.
TEST(EditCopy, AnyOtherTurnIsDrawnTurnedInsideItsBoxWithBlackCorners) {
  Sources sources;
  const int w = 320, h = 240;
  const std::string source = sources.quadrants("q.mp4", w, h);
  for (double degrees : {45.0, 30.0}) {
    SCOPED_TRACE(testing::Message() << degrees << " degrees");
    const double angle = degrees * M_PI / 180, cosine = std::cos(angle), sine = std::sin(angle);
    const std::string turned = sources.dir / "turned.mp4", copy = sources.dir / "copy.mp4";
    makeWithFfmpeg({"-i", source, "-c", "copy", turned});
    // Clockwise on the screen, as a quarter turn clockwise is (0 1 -1 0).
    setTrackMatrix(turned, {cosine, sine, -sine, cosine, 0, 0});
    Result r = editCopy({turned, copy});
    ASSERT_EQ(r.status, 0) << r.err;

    // The bounding box of the turned picture, rounded to even sides.
    const double boxWidth = w * cosine + h * sine, boxHeight = w * sine + h * cosine;
    const int cw = 2 * static_cast<int>(std::lround(boxWidth / 2)),
              ch = 2 * static_cast<int>(std::lround(boxHeight / 2));
    auto video = streamOf(probeFile(copy), "video");
    EXPECT_EQ(video["width"], cw);
    EXPECT_EQ(video["height"], ch);
    const std::string picture = decodeFrame(copy, 0);
    ASSERT_EQ(picture.size(), static_cast<std::size_t>(cw) * ch * 4);

    // ffmpeg's rotate filter, clockwise for a positive angle, as a second judge.
    const std::string reference = sources.dir / "reference.mp4";
    const std::string a = std::to_string(angle);
    makeWithFfmpeg({"-i", source, "-vf", "rotate=" + a + ":ow=rotw(" + a + "):oh=roth(" + a + "):c=black", "-c:v",
                    "libx264", "-pix_fmt", "yuv444p", "-crf", "10", reference});  // 4:4:4 keeps an odd size
    auto ref = streamOf(probeFile(reference), "video");
    const int rw = ref["width"], rh = ref["height"];
    const std::string expected = decodeFrame(reference, 0);

    // Each quadrant's centre, turned about the picture's centre into the box.
    for (int q = 0; q < 4; ++q) {
      const double x = (q % 2 ? 0.75 : 0.25) * w - w / 2.0, y = (q / 2 ? 0.75 : 0.25) * h - h / 2.0;
      const double X = boxWidth / 2 + cosine * x - sine * y, Y = boxHeight / 2 + sine * x + cosine * y;
      const Bgra seen = meanColour(picture, cw, static_cast<int>(X), static_cast<int>(Y), 10);
      EXPECT_TRUE(near(seen, quadrantColour(q, 0, false), 14))
          << "quadrant " << q << " shows " << seen.r << "," << seen.g << "," << seen.b;
      const Bgra judged = meanColour(expected, rw, static_cast<int>(X * rw / cw), static_cast<int>(Y * rh / ch), 10);
      EXPECT_TRUE(near(seen, judged, 14)) << "ffmpeg shows " << judged.r << "," << judged.g << "," << judged.b;
    }
    for (auto [x, y] : {std::pair{8, 8}, std::pair{cw - 8, 8}, std::pair{8, ch - 8}, std::pair{cw - 8, ch - 8}}) {
      EXPECT_TRUE(near(meanColour(picture, cw, x, y, 8), {0, 0, 0, 255}, 6)) << "the corner at " << x << "," << y;
    }
  }
}

// A damaged video packet, as a copy cut short by a crash leaves one: the
// decoder conceals it, or the picture before it is held, and the copy keeps
// its length and its pace. The pictures well before the damaged group of
// pictures (the decoder may give the last ones before it out of order, too
// late to be shown) and from the next key frame on are the source's own.
TEST(EditCopy, ADamagedVideoPacketIsConcealedAndTheCopyKeepsItsLengthAndPace) {
  Sources sources;
  const int w = 160, h = 120;
  // 60 numbered frames, a key frame every 10 and nowhere else.
  const std::string clean = sources.numbered("clean.mp4", w, h, "30", 60, {"-g", "10", "-sc_threshold", "0"});
  Result probed = run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pos,size,flags",
                       "-of", "json", "-show_packets", clean});
  ASSERT_EQ(probed.status, 0) << probed.err;
  const auto packets = nlohmann::json::parse(probed.out)["packets"];
  // In decoding order: the key frame that starts the group of frames 20 to
  // 29, and the frame coded after it.
  std::size_t key = 0;
  for (int keys = 0; key < packets.size(); ++key)
    if (packets[key]["flags"].get<std::string>().starts_with("K") && ++keys == 3) break;
  ASSERT_LT(key + 1, packets.size());
  struct Case {
    const char* name;
    std::size_t packet;
  } cases[] = {{"the key frame", key}, {"a predicted frame", key + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = readFile(clean);
    const std::size_t pos = std::stoul(packets[c.packet]["pos"].get<std::string>()),
                      size = std::stoul(packets[c.packet]["size"].get<std::string>());
    std::fill(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + size), '\xff');
    const std::string damaged = sources.dir / "damaged.mp4", copy = sources.dir / "copy.mp4";
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;

    Result r = editCopy({damaged, copy});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
    std::int64_t num = 0, den = 0;
    auto frames = probeFrames(copy, num, den);
    ASSERT_EQ(frames.size(), 60u);
    for (std::size_t n = 0; n < frames.size(); ++n)
      EXPECT_EQ(frames[n].pts * num * 30, static_cast<std::int64_t>(n) * den) << "frame " << n << " is at n/30 s";
    for (const bool gstreamer : {false, true}) {
      SCOPED_TRACE(gstreamer ? "GStreamer" : "ffmpeg");
      auto pictures = gstreamer ? gstreamerPictures(copy, w, h) : decodeAll(copy, w, h);
      ASSERT_EQ(pictures.size(), 60u);
      for (int n = 0; n < 60; ++n)
        if (n < 18 || n >= 30) {
          EXPECT_EQ(frameNumber(pictures[n], w, h), n) << "output frame " << n;
        }
    }
  }
}
