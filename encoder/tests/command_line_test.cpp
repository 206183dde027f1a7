// zem-encode's command line: usage lines, range checks, codec words and
// unwritable paths, each ending in one failure line and status 1; run in
// process, and through the built program for the lines and statuses only a
// process shows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "run_command.h"
#include "test_frames.h"

using namespace zem::test;

namespace {

const std::string kEncoder = ZEM_ENCODE;
const std::string kProgramUsage = "zem-encode encode|join|editcopy ...\n";
const std::string kEncodeUsage = "encode <out> <w> <h> <fps> <codec>\n";
const std::string kJoinUsage = "join <out> <sound.wav|-> <piece>...\n";
const std::string kEditCopyUsage = "editcopy <in> <out.mp4>\n";
const std::string kCodecUsage = "codec is h264, hevc, prores422hq or prores4444\n";

void expectFailure(const Result& r, const std::string& line, const std::string& about) {
  EXPECT_EQ(r.status, 1) << about;
  EXPECT_EQ(r.out, "") << about;
  EXPECT_EQ(r.err, line) << about;
}

void touch(const std::string& file) { std::ofstream(file) << "old"; }

}  // namespace

TEST(EncodeCommandLine, MalformedCallsGiveTheirUsageLine) {
  struct Case {
    std::vector<std::string> args;
    const std::string& line;
  };
  const Case cases[] = {
      {{}, kProgramUsage},
      {{"Encode", "o.mp4", "2", "2", "30", "h264"}, kProgramUsage},
      {{"ENCODE"}, kProgramUsage},
      {{"encode "}, kProgramUsage},
      {{""}, kProgramUsage},
      {{"record", "x"}, kProgramUsage},
      {{"encode"}, kEncodeUsage},
      {{"encode", "o.mp4", "2", "2", "30"}, kEncodeUsage},
      {{"encode", "o.mp4", "2", "2", "30", "h264", "extra"}, kEncodeUsage},
      {{"encode", "o.mp4", "2", "2", "30.0", "h264"}, kEncodeUsage},
      {{"encode", "o.mp4", "2", "2", " 30", "h264"}, kEncodeUsage},
      {{"encode", "o.mp4", "2", "2", "0x1E", "h264"}, kEncodeUsage},
      {{"encode", "o.mp4", "2", "2", "2147483648", "h264"}, kEncodeUsage},
      {{"encode", "o.mp4", "2", "2", "", "h264"}, kEncodeUsage},
      {{"encode", "o.mp4", "9223372036854775808", "2", "30", "h264"}, kEncodeUsage},
      {{"encode", "o.mp4", "2", "+-2", "30", "h264"}, kEncodeUsage},
      {{"encode", "o.mp4", "two", "2", "30", "bogus"}, kEncodeUsage},
      {{"join"}, kJoinUsage},
      {{"join", "o.mp4", "-"}, kJoinUsage},
      {{"editcopy"}, kEditCopyUsage},
      {{"editcopy", "in.mov"}, kEditCopyUsage},
      {{"editcopy", "in.mov", "out.mp4", "more"}, kEditCopyUsage},
  };
  for (const Case& c : cases) {
    std::string about;
    for (const auto& a : c.args) about += "[" + a + "]";
    expectFailure(encodeWithIdleInput(c.args), c.line, about);
  }
}

TEST(EncodeCommandLine, SizesAndRatesOutOfRangeFailBeforeAnythingIsTouched) {
  ScratchDir dir;
  std::string out = dir / "keep.mp4";
  struct Case {
    std::string w, h, fps, codec, line;
  };
  const std::string positive = "w, h and fps must be above 0\n", tooLarge = "frame size too large\n";
  const Case cases[] = {
      {"0", "48", "30", "h264", positive},
      {"64", "-48", "30", "hevc", positive},
      {"64", "48", "0", "prores422hq", positive},
      {"64", "48", "-30", "prores4444", positive},
      {"-0", "48", "30", "h264", positive},
      {"-9223372036854775808", "2", "30", "h264", positive},
      {"4294967296", "2147483648", "30", "prores4444", tooLarge},
      {"9223372036854775807", "2", "30", "hevc", tooLarge},
      // w × h × 4 fits 64 bits, w × h × 6 (the H.264 bit rate) does not.
      {"1073741824", "1610612736", "30", "h264", tooLarge},
  };
  for (const Case& c : cases) {
    touch(out);
    std::string about = c.w + "x" + c.h + "@" + c.fps + " " + c.codec;
    expectFailure(encodeWithIdleInput({"encode", out, c.w, c.h, c.fps, c.codec}), c.line, about);
    EXPECT_EQ(readFile(out), "old") << about;
  }
}

TEST(EncodeCommandLine, CodecWordsAreExactAndTheOldFileIsGoneFirst) {
  ScratchDir dir;
  std::string out = dir / "movie.mp4";
  for (std::string codec : {"H264", "prores", "h265", "hevc ", "", "prores422HQ", "prores4444xq"}) {
    touch(out);
    expectFailure(encodeWithIdleInput({"encode", out, "64", "48", "30", codec}), kCodecUsage, "[" + codec + "]");
    EXPECT_NE(readFile(out), "old") << codec;
  }
}

TEST(EncodeCommandLine, AnUnwritablePathIsReportedBeforeTheCodecWord) {
  ScratchDir dir;
  std::string out = dir / "no-such-dir/movie.mp4";
  for (std::string codec : {"h264", "prores4444", "bogus"})
    expectFailure(encodeWithIdleInput({"encode", out, "64", "48", "30", codec}), "cannot write " + out + "\n", codec);
}

TEST(EncodeCommandLine, AnEncoderThatWillNotOpenGivesCannotStart) {
  ScratchDir dir;
  // A picture larger than FFmpeg holds (2^20 pixels a side); FFmpeg says why.
  for (std::string codec : {"h264", "hevc", "prores422hq"}) {
    Result r = encodeWithIdleInput({"encode", dir / "huge.mov", "1048576", "1048576", "30", codec});
    EXPECT_EQ(r.status, 1) << codec;
    EXPECT_EQ(r.out, "") << codec;
    EXPECT_TRUE(r.err.starts_with("cannot start: ")) << r.err;
    EXPECT_GT(r.err.size(), std::string("cannot start: \n").size()) << codec;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

// Only what an earlier run left is removed: a file, or a link (never what
// it points to); a device, a pipe or a directory at out stays what it is.
TEST(EncodeCommandLine, TheOldOutputRemovedIsAFileOrALinkNeverADeviceOrAPipe) {
  ScratchDir dir;
  const std::string target = dir / "target", link = dir / "link.mp4", fifo = dir / "fifo.mp4";
  touch(target);
  std::filesystem::create_symlink(target, link);
  Result r = encodeWithIdleInput({"encode", link, "64", "48", "30", "bogus"});
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link goes (a new file takes its place)";
  EXPECT_EQ(readFile(target), "old") << "what it pointed to stays";

  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  Process reader({"sh", "-c", "exec cat \"$0\" > /dev/null", fifo}, {{}, false, false});  // the writer's open needs one
  r = encodeWithIdleInput({"encode", fifo, "64", "48", "30", "bogus"});
  EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "a pipe stays a pipe";

  // A device of our own, the twin of /dev/null (root only).
  const std::string device = dir / "null.mp4";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    r = encodeWithIdleInput({"encode", device, "64", "48", "30", "bogus"});
    EXPECT_TRUE(std::filesystem::is_character_file(device)) << "a device stays a device";
  }
}

// What only the program shows: the one line on the stream its outcome
// names, and the exit status.
TEST(EncodeProgram, WritesItsOneLineAndAnswersWithItsStatus) {
  Result r = run({kEncoder, "encode"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kEncodeUsage);

  ScratchDir dir;
  const std::string out = dir / "one.mp4";
  Process p({kEncoder, "encode", out, "64", "48", "10", "h264"});
  p.write(patternFrame(64, 48, 0, false));
  p.closeStdin();
  EXPECT_EQ(p.wait(std::chrono::seconds(60)), 0) << p.err();
  EXPECT_EQ(p.out(), "ok 1\n");
  EXPECT_EQ(p.err(), "");
}
