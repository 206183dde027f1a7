// zem-encode join, judged by ffprobe and ffmpeg: pieces end to end with
// their video packets untouched, a sound file's audio cut to the pieces'
// length, and the failure lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>

#include "run_command.h"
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
    Result r = encodeInProcess(
        {"encode", out, std::to_string(width), std::to_string(height), std::to_string(fps), codec}, frames);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok " + std::to_string(frames.size()) + "\n") << r.err;
    return out;
  }
  std::string tone(const std::string& name, int hertz, double seconds) {
    const std::string out = dir / name;
    makeTone(out, hertz, seconds, 44100, 1);
    return out;
  }
};

Result join(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"join"};
  argv.insert(argv.end(), args.begin(), args.end());
  return encodeInProcess(argv);
}

double durationOf(const nlohmann::json& stream) { return std::stod(stream["duration"].get<std::string>()); }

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

    // GStreamer, a second judge: every picture, the length, the sound.
    EXPECT_EQ(gstreamerPictures(c.out, 160, 120).size(), expected.size());
    EXPECT_NEAR(gstreamerDuration(c.out), 10, 0.05);
    auto heard = gstreamerSound(c.out, 48000);
    EXPECT_NEAR(heard.size() / 48000.0, c.soundLength, 0.05);
    EXPECT_GT(toneShare(heard, 48000, 440), 0.9);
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

// Pieces are opened a few at a time: a join of 400 tiny pieces runs under a
// limit of 256 descriptors, and takes little more memory than one of 40.
TEST(Join, ManyPiecesTakeAFewDescriptorsAndNoMoreMemory) {
  Pieces pieces;
  const std::string tiny = pieces.dir / "tiny.mp4";
  makeWithFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x32:rate=30", "-frames:v", "2", "-c:v", "libx264", "-preset",
                  "ultrafast", tiny});
  std::vector<std::string> all;
  for (int k = 0; k < 400; ++k) {
    all.push_back(pieces.dir / ("p" + std::to_string(k) + ".mp4"));
    std::filesystem::copy_file(tiny, all.back());
  }
  const std::string tone = pieces.tone("t.wav", 440, 30);
  // AddressSanitizer's quarantine would hold every freed byte and hide what
  // the program itself keeps.
  const std::string sanitizer = environment("ASAN_OPTIONS");
  Process::Options options;
  options.pipeStdin = false;
  options.env["ASAN_OPTIONS"] = (sanitizer.empty() ? "" : sanitizer + ":") + "quarantine_size_mb=0";
  auto joinUnderLimit = [&](std::size_t count, const std::string& out) {
    std::vector<std::string> argv = {"sh", "-c", "ulimit -n 256 && exec \"$0\" \"$@\"", kEncoder, "join", out, tone};
    argv.insert(argv.end(), all.begin(), all.begin() + static_cast<long>(count));
    Process p(argv, options);
    EXPECT_EQ(p.wait(120s), 0) << p.err();
    EXPECT_EQ(p.out(), "ok\n") << p.err();
    return p.usage().peakKilobytes;
  };
  const long few = joinUnderLimit(40, pieces.dir / "forty.mp4");
  const long many = joinUnderLimit(400, pieces.dir / "four-hundred.mp4");
  const std::string out = pieces.dir / "four-hundred.mp4";
  EXPECT_EQ(videoPackets(out).size(), 800u) << "every piece's two frames";
  const auto probed = probeFile(out);
  EXPECT_NEAR(durationOf(streamOf(probed, "audio")), durationOf(streamOf(probed, "video")), 0.05)
      << "sound under all of it";
  EXPECT_LT(many - few, 16 * 1024) << "360 more pieces cost " << (many - few) << " kB";
}

namespace {

// A 16-bit WAV file of `channels` channels, each holding the same 440 Hz tone.
void writeWav(const std::string& path, int channels, double seconds) {
  const int rate = 48000;
  const std::uint32_t frames = static_cast<std::uint32_t>(rate * seconds);
  const std::uint32_t bytes = frames * static_cast<std::uint32_t>(channels) * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16), u16(1), u16(static_cast<std::uint16_t>(channels)), u32(rate), u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2)), u16(16);
  out << "data";
  u32(bytes);
  std::vector<std::int16_t> frame(static_cast<std::size_t>(channels));
  for (std::uint32_t i = 0; i < frames; ++i) {
    std::fill(frame.begin(), frame.end(), static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate)));
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size() * 2));
  }
}

}  // namespace

// Any channel count a mix takes (up to 64) becomes the stereo sound, laid
// out or not; more is no sound, quietly, as any other sound that cannot be read.
TEST(Join, SoundOfAnyChannelCountIsMixedToStereoOrLeftOut) {
  Pieces pieces;
  const std::string piece = pieces.make("v.mp4", "h264", 2);
  for (int channels : {1, 6, 9, 10, 12, 16, 32, 64, 65, 250}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    const std::string wav = pieces.dir / "many.wav", out = pieces.dir / "out.mp4";
    writeWav(wav, channels, 2);
    Result r = join({out, wav, piece});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
    auto sound = streamOf(probeFile(out), "audio");
    if (channels > 64) {
      EXPECT_TRUE(sound.is_null());
      continue;
    }
    ASSERT_FALSE(sound.is_null());
    EXPECT_EQ(sound["channels"], 2);
    EXPECT_NEAR(durationOf(sound), 2, 0.05);
    auto heard = decodeMono(out, 48000);
    EXPECT_GT(toneShare(heard, 48000, 440), 0.9);
  }
}

// A damaged packet in the sound file costs its own stretch, as silence of
// its length, and nothing else: the sound after it keeps its place. Sound
// files that start late or pause keep their times the same way.
TEST(Join, DamagedLateOrPausedSoundKeepsItsTimes) {
  Pieces pieces;
  const std::string piece = pieces.make("v.mp4", "h264", 4);
  const std::string clean = pieces.dir / "talk.m4a", damaged = pieces.dir / "damaged.m4a";
  makeWithFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=4:sample_rate=48000", "-c:a", "aac", clean});
  // Packet 47 (0.94 s to 0.96 s) overwritten with 0xff: no AAC frame.
  Result probed = run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=pos,size,pts_time",
                       "-of", "json", "-show_packets", clean});
  ASSERT_EQ(probed.status, 0);
  const auto packet = nlohmann::json::parse(probed.out)["packets"][46];
  const double damagedAt = std::stod(packet["pts_time"].get<std::string>());
  std::string bytes = readFile(clean);
  const std::size_t pos = std::stoul(packet["pos"].get<std::string>()),
                    size = std::stoul(packet["size"].get<std::string>());
  std::fill(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + size), '\xff');
  std::ofstream(damaged, std::ios::binary) << bytes;

  const std::string late = pieces.dir / "late.m4a", paused = pieces.dir / "paused.mkv";
  makeWithFfmpeg({"-itsoffset", "0.5", "-i", clean, "-c", "copy", late});
  makeWithFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=4:sample_rate=48000", "-filter:a",
                  "aselect='not(between(t,1,2))'", "-c:a", "pcm_s16le", paused});
  struct Case {
    std::string sound;
    double silentFrom, silentTo;
  } cases[] = {
      {damaged, damagedAt, damagedAt + 1024 / 48000.0},
      {late, 0, 0.5},
      {paused, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sound);
    const std::string out = pieces.dir / "out.mp4";
    Result r = join({out, c.sound, piece});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
    auto heard = decodeMono(out, 48000);
    auto silent = silentStretches(heard, 48000, 0.005);
    std::erase_if(silent, [](const auto& s) { return s.first > 3.9; });
    ASSERT_EQ(silent.size(), 1u) << "one silent stretch, where the file has no sound";
    EXPECT_NEAR(silent[0].first, c.silentFrom, 0.01);
    EXPECT_NEAR(silent[0].second, c.silentTo, 0.03);
  }
}

// A trim as ffmpeg makes it (-ss with -c copy) keeps the pictures from the
// key frame before its edit point and an edit list that starts at that
// point. Joined, every piece starts at its own edit point, in its place,
// with its packets untouched; the pictures it needs only for decoding are
// never shown.
TEST(Join, TrimmedPiecesJoinEachFromItsEditPoint) {
  Pieces pieces;
  const int w = 160, h = 120;
  // 60 numbered frames in one group of pictures, with B-frames.
  const std::string whole = pieces.dir / "whole.mp4", cut = pieces.dir / "cut.mp4";
  makeNumberedMovie(whole, w, h, "30", 60);
  makeWithFfmpeg({"-ss", "0.5", "-i", whole, "-c", "copy", cut});
  std::vector<int> wholeFrames(60), cutFrames(45);
  std::iota(wholeFrames.begin(), wholeFrames.end(), 0);
  std::iota(cutFrames.begin(), cutFrames.end(), 15);
  const std::string tone = pieces.tone("t.wav", 440, 10);
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::vector<int>> shows;
    std::string out;
  } cases[] = {
      {{whole, cut}, {wholeFrames, cutFrames}, "whole-cut.mp4"},
      {{cut, cut}, {cutFrames, cutFrames}, "cut-cut.mp4"},
      {{cut, whole, cut}, {cutFrames, wholeFrames, cutFrames}, "cut-whole-cut.mov"},
  };
  std::set<std::string> sourceHashes;
  for (const auto& p : videoPackets(whole)) sourceHashes.insert(p.hash);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string out = pieces.dir / c.out;
    std::vector<std::string> args = {out, tone};
    args.insert(args.end(), c.pieces.begin(), c.pieces.end());
    Result r = join(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");

    std::vector<int> expected;
    for (const auto& shown : c.shows) expected.insert(expected.end(), shown.begin(), shown.end());
    const double length = expected.size() / 30.0;
    auto pictures = decodeAll(out, w, h);
    ASSERT_EQ(pictures.size(), expected.size());
    for (std::size_t n = 0; n < pictures.size(); ++n)
      EXPECT_EQ(frameNumber(pictures[n], w, h), expected[n]) << "frame " << n;
    // Frame n at n/30 s. FFmpeg 5.1's reader times an edit after the first
    // that starts among reordered B-frames a frame early or late (the
    // pictures stay right, as above); the file's edit list starts it
    // exactly.
    std::int64_t num = 0, den = 0;
    auto frames = probeFrames(out, num, den);
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t n = 0; n < frames.size(); ++n) {
      const double at = double(frames[n].pts) * num / den;
      EXPECT_NEAR(at, n / 30.0, 1 / 30.0 + 0.002) << "frame " << n;
    }

    auto probed = probeFile(out);
    EXPECT_NEAR(durationOf(streamOf(probed, "video")), length, 0.01);
    EXPECT_NEAR(durationOf(streamOf(probed, "audio")), length, 0.05);
    EXPECT_EQ(streamOf(probed, "video")["nb_frames"], std::to_string(60 * c.pieces.size()))
        << "every piece's samples, those before its edit point too";
    for (const auto& p : videoPackets(out))
      EXPECT_EQ(sourceHashes.count(p.hash), 1u) << "a packet as the piece stores it";
  }
}

// The pieces' video samples go from file to file in the kernel where they
// can. Where they cannot (pieces on another file system, pieces in a
// container whose samples the demuxer reads otherwise) they are copied
// through memory: byte for byte all the same.
TEST(Join, PiecesFromAnotherFileSystemOrContainerAreCopiedAsStored) {
  Pieces pieces;
  const std::string a = pieces.make("a.mp4", "h264", 2), b = pieces.make("b.mp4", "h264", 2);
  auto expected = videoPackets(a);
  const std::size_t countA = expected.size();
  for (const auto& p : videoPackets(b)) expected.push_back(p);
  const std::string mkvA = pieces.dir / "a.mkv", mkvB = pieces.dir / "b.mkv";
  makeWithFfmpeg({"-i", a, "-c", "copy", mkvA});
  makeWithFfmpeg({"-i", b, "-c", "copy", mkvB});
  // Another file system where the machine has one: a folder in /dev/shm,
  // removed with the test's own.
  struct Elsewhere {
    std::filesystem::path path;
    ~Elsewhere() {
      if (!path.empty()) std::filesystem::remove_all(path);
    }
  } other;
  if (std::filesystem::is_directory("/dev/shm")) {
    other.path = std::filesystem::path("/dev/shm") / ("zem-join-" + std::to_string(::getpid()));
    std::filesystem::create_directory(other.path);
    std::filesystem::copy_file(a, other.path / "a.mp4");
    std::filesystem::copy_file(b, other.path / "b.mp4");
  }
  const std::filesystem::path& elsewhere = other.path;
  struct Case {
    std::string name, first, second;
  } cases[] = {
      {"Matroska pieces", mkvA, mkvB},
      {"pieces on another file system", elsewhere.empty() ? a : (elsewhere / "a.mp4").string(),
       elsewhere.empty() ? b : (elsewhere / "b.mp4").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = pieces.dir / "joined.mp4";
    Result r = join({out, "-", c.first, c.second});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
    auto packets = videoPackets(out);
    ASSERT_EQ(packets.size(), expected.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].hash, expected[i].hash) << "packet " << i << " is the piece's own";
      EXPECT_NEAR(packets[i].pts, expected[i].pts + (i < countA ? 0 : 2), 1e-3) << "packet " << i;
    }
    EXPECT_EQ(gstreamerPictures(out, 160, 120).size(), expected.size());
  }
}
