// zem-encode join, judged by ffprobe and ffmpeg: pieces end to end with
// their video packets untouched, a sound file's audio cut to the pieces'
// length, and the failure lines.
#include <gtest/gtest.h>

#include <fstream>

#include "test_frames.h"

using namespace zem::test;
using namespace std::chrono_literals;

namespace {

const std::string kEncoder = ZEM_ENCODE;

// Pieces as the host makes them: zem-encode's own movies of w x h.
struct Pieces {
  ScratchDir dir{"zem-join"};
  std::string make(const std::string& name, const std::string& codec, int seconds, int fps = 30, int width = 160,
                   int height = 120) {
    const std::string out = dir / name;
    std::vector<std::string> frames;
    for (int k = 0; k < seconds * fps; ++k) frames.push_back(patternFrame(width, height, k % 40, false));
    Process p({kEncoder, "encode", out, std::to_string(width), std::to_string(height), std::to_string(fps), codec});
    for (const auto& frame : frames) p.write(frame);
    p.closeStdin();
    EXPECT_EQ(p.wait(120s), 0) << p.err();
    EXPECT_EQ(p.out(), "ok " + std::to_string(frames.size()) + "\n") << p.err();
    return out;
  }
  std::string tone(const std::string& name, int hertz, double seconds) {
    const std::string out = dir / name;
    makeTone(out, hertz, seconds, 44100, 1);
    return out;
  }
};

Result join(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kEncoder, "join"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

double durationOf(const nlohmann::json& stream) { return std::stod(stream["duration"].get<std::string>()); }

nlohmann::json streamOf(const nlohmann::json& probed, const std::string& type) {
  for (const auto& s : probed["streams"])
    if (s["codec_type"] == type) return s;
  return nullptr;
}

}  // namespace

TEST(Join, PiecesFollowOneAnotherWithTheirPacketsUntouchedUnderTheSound) {
  Pieces pieces;
  const std::string a = pieces.make("a.mp4", "h264", 4), b = pieces.make("b.mp4", "h264", 6);
  const std::string sound12 = pieces.tone("s12.wav", 440, 12), sound8 = pieces.tone("s8.wav", 440, 8);
  struct Case {
    std::string out, sound;
    std::string codec;  // of the sound
    double soundLength;
  } cases[] = {
      {pieces.dir / "joined.MP4", sound12, "aac", 10},
      {pieces.dir / "joined.mov", sound12, "pcm_s16le", 10},
      {pieces.dir / "short.mp4", sound8, "aac", 8},
  };
  auto expected = videoPackets(a);
  const std::size_t countA = expected.size();
  ASSERT_EQ(countA, 120u);
  for (const auto& p : videoPackets(b)) expected.push_back(p);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    Result r = join({c.out, c.sound, a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(r.err, "");

    auto packets = videoPackets(c.out);
    ASSERT_EQ(packets.size(), expected.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].hash, expected[i].hash) << "packet " << i << " is the piece's own";
      const double shift = i < countA ? 0 : 4;
      EXPECT_NEAR(packets[i].pts, expected[i].pts + shift, 1e-3) << "packet " << i;
    }
    EXPECT_NEAR(packets[countA].pts, 4.0, 1e-3) << "piece B starts where A ends";

    auto probed = probeFile(c.out);
    EXPECT_NEAR(durationOf(streamOf(probed, "video")), 10, 0.05);
    auto sound = streamOf(probed, "audio");
    ASSERT_FALSE(sound.is_null());
    EXPECT_EQ(sound["codec_name"], c.codec);
    EXPECT_EQ(sound["sample_rate"], "48000");
    EXPECT_EQ(sound["channels"], 2);
    if (c.codec == "aac") {
      EXPECT_NEAR(std::stod(sound["bit_rate"].get<std::string>()), 192000, 4000);
    }
    EXPECT_NEAR(durationOf(sound), c.soundLength, 0.05) << "the sound is cut to the pieces, or ends with itself";
    const bool mpeg4 = c.codec == "aac";
    EXPECT_EQ(probed["format"]["tags"]["major_brand"], mpeg4 ? "isom" : "qt  ");
    if (mpeg4) {
      auto root = topLevelBoxes(c.out);
      EXPECT_TRUE(std::find(root.begin(), root.end(), "moov") < std::find(root.begin(), root.end(), "mdat"))
          << "the index in front";
    }
  }
}

TEST(Join, OnlyTheSoundFilesAudioAndNoneWhenThereIsNone) {
  Pieces pieces;
  const std::string silent = pieces.make("v.mp4", "h264", 2);
  // A piece with a sound track of its own (1 kHz), which must never be used.
  const std::string noisy = pieces.dir / "noisy.mp4";
  makeWithFfmpeg({"-i", silent, "-f", "lavfi", "-i", "sine=frequency=1000:duration=2", "-c:v", "copy", "-c:a", "aac",
                  "-shortest", noisy});
  const std::string tone = pieces.tone("t.wav", 440, 5);
  Result r = join({pieces.dir / "with.mp4", tone, noisy, noisy});
  ASSERT_EQ(r.status, 0) << r.err;
  auto heard = decodeMono(pieces.dir / "with.mp4", 48000);
  EXPECT_GT(toneShare(heard, 48000, 440), 0.9);
  EXPECT_LT(toneShare(heard, 48000, 1000), 0.05) << "the pieces' own sound is not used";

  const std::string videoOnly = silent;
  const std::string text = pieces.dir / "notes.txt";
  std::ofstream(text) << "no sound here";
  for (const std::string& sound : {std::string("-"), pieces.dir / "missing.wav", videoOnly, text}) {
    const std::string out = pieces.dir / "none.mp4";
    r = join({out, sound, noisy});
    ASSERT_EQ(r.status, 0) << sound << ": " << r.err;
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_TRUE(streamOf(probeFile(out), "audio").is_null()) << sound;
  }
}

TEST(Join, APieceWhoseSoundRunsLongerPushesTheNextBackByItsWholeLength) {
  Pieces pieces;
  const std::string video2 = pieces.make("v2.mp4", "h264", 2);
  const std::string longer = pieces.dir / "longer.mp4";  // 2 s of video, 3 s of sound
  makeWithFfmpeg({"-i", video2, "-f", "lavfi", "-i", "sine=duration=3", "-c:v", "copy", "-c:a", "aac", longer});
  const std::string out = pieces.dir / "pushed.mov";
  Result r = join({out, "-", longer, video2});
  ASSERT_EQ(r.status, 0) << r.err;
  auto packets = videoPackets(out);
  const std::size_t first = videoPackets(longer).size();
  ASSERT_GT(packets.size(), first);
  EXPECT_NEAR(packets[first].pts, 3.0, 0.03) << "the second piece starts after the whole first asset";
}

TEST(Join, HevcKeepsItsTagAndProResGoesIntoQuickTime) {
  Pieces pieces;
  const std::string h1 = pieces.make("h1.mp4", "hevc", 1), h2 = pieces.make("h2.mp4", "hevc", 1);
  ASSERT_EQ(join({pieces.dir / "hevc.mp4", "-", h1, h2}).status, 0);
  auto stream = probeFile(pieces.dir / "hevc.mp4")["streams"][0];
  EXPECT_EQ(stream["codec_tag_string"], "hvc1");
  const std::string p1 = pieces.make("p1.mov", "prores422hq", 1), p2 = pieces.make("p2.mov", "prores422hq", 1);
  Result r = join({pieces.dir / "prores.mov", "-", p1, p2});
  ASSERT_EQ(r.status, 0) << r.err;
  stream = probeFile(pieces.dir / "prores.mov")["streams"][0];
  EXPECT_EQ(stream["codec_tag_string"], "apch");
  EXPECT_EQ(stream["nb_frames"], "60");
}

TEST(Join, EachFailureHasItsLine) {
  Pieces pieces;
  const std::string good = pieces.make("good.mp4", "h264", 1);
  const std::string larger = pieces.make("larger.mp4", "h264", 1, 30, 320, 240);
  const std::string hevc = pieces.make("hevc.mp4", "hevc", 1);
  const std::string text = pieces.dir / "notes.txt";
  std::ofstream(text) << "not a movie";
  const std::string wav = pieces.tone("sound.wav", 440, 1);
  const std::string out = pieces.dir / "out.mp4";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{out, "-", pieces.dir / "missing.mp4"}, "piece " + pieces.dir / "missing.mp4" + ": No such file or directory"},
      {{out, "-", wav}, "piece " + wav + ": no video"},
      {{out, "-", text}, "piece " + text + ": Invalid data found when processing input"},
      {{out, "-", good, larger},
       "piece " + larger + ": a picture of 320x240 cannot follow one of 160x120 in one track"},
      {{out, "-", good, hevc}, "piece " + hevc + ": hevc video cannot follow h264 video in one track"},
      {{pieces.dir / "no-such-dir/out.mp4", "-", good}, "cannot write " + pieces.dir / "no-such-dir/out.mp4"},
  };
  for (const auto& c : cases) {
    Result r = join(c.args);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.line + "\n");
  }
}
