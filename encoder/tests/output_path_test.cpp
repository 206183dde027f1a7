// What zem-encode does with the path it is to write: something
// there that is no file (a pipe, a device) and a path that leads to one of
// its own inputs each end in "cannot write <out>" at once, with nothing
// removed and nothing waited for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "run_command.h"
#include "test_frames.h"

using namespace zem::test;
using namespace std::chrono_literals;

namespace {

struct Inputs {
  ScratchDir dir{"zem-out-path"};
  std::string piece = dir / "piece.mp4";
  std::string talk = dir / "talk.wav";
  Inputs() {
    makeWithFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30", "-t", "0.5", "-c:v", "libx264", "-preset",
                    "ultrafast", piece});
    makeTone(talk, 440, 1);
  }
};

}  // namespace

// A pipe, socket or device at out is never removed, so every command must
// refuse it rather than open it: opening a pipe that nobody reads blocks.
TEST(OutputPath, APipeOrADeviceAtOutFailsAtOnceInEveryCommand) {
  Inputs inputs;
  const std::string fifo = inputs.dir / "fifo.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::vector<std::string> targets = {fifo};
  const std::string device = inputs.dir / "null.mp4";  // the twin of /dev/null (root only)
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) targets.push_back(device);
  for (const std::string& out : targets) {
    const std::vector<std::vector<std::string>> commands = {
        {"encode", out, "16", "16", "25", "bogus"},
        {"encode", out, "16", "16", "25", "h264"},
        {"join", out, "-", inputs.piece},
        {"join", out, inputs.talk, inputs.piece},
        {"editcopy", inputs.piece, out},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0] + " " + out);
      Result r = encodeWithIdleInput(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "cannot write " + out + "\n");
    }
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// out naming an input, by the same path or through a link of either kind:
// the input stays as it was, and nothing is written.
TEST(OutputPath, AnOutThatIsAnInputFailsBeforeAnythingIsRemoved) {
  Inputs inputs;
  const std::string symlink = inputs.dir / "symlink.mp4", hardlink = inputs.dir / "hardlink.wav";
  std::filesystem::create_symlink(inputs.piece, symlink);
  std::filesystem::create_hard_link(inputs.talk, hardlink);
  const std::string pieceBytes = readFile(inputs.piece), talkBytes = readFile(inputs.talk);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"join", inputs.talk, inputs.talk, inputs.piece}, inputs.talk},
      {{"join", hardlink, inputs.talk, inputs.piece}, hardlink},
      {{"join", inputs.piece, "-", inputs.piece}, inputs.piece},
      {{"join", symlink, "-", inputs.piece}, symlink},
      {{"join", inputs.dir / "../" + inputs.dir.path().filename().string() + "/piece.mp4", "-", inputs.piece},
       inputs.dir / "../" + inputs.dir.path().filename().string() + "/piece.mp4"},
      {{"editcopy", inputs.piece, inputs.piece}, inputs.piece},
      {{"editcopy", symlink, inputs.piece}, inputs.piece},
      {{"editcopy", inputs.piece, symlink}, symlink},
  };
  for (const auto& c : cases) {
    std::string about;
    for (const auto& a : c.args) about += " " + a;
    SCOPED_TRACE(about);
    Result r = encodeWithIdleInput(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot write " + c.out + "\n");
    EXPECT_TRUE(std::filesystem::is_symlink(symlink));
    EXPECT_EQ(readFile(inputs.piece), pieceBytes);
    EXPECT_EQ(readFile(inputs.talk), talkBytes);
  }

  // encode reading its frames from the very file it is to write.
  const std::string frames = inputs.dir / "frames.bgra";
  { std::ofstream(frames, std::ios::binary) << patternFrame(16, 16, 0, false); }
  const int fromFrames = ::open(frames.c_str(), O_RDONLY | O_CLOEXEC);
  Result r = encodeInProcess({"encode", frames, "16", "16", "25", "h264"}, fromFrames);
  ::close(fromFrames);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot write " + frames + "\n");
  EXPECT_EQ(readFile(frames), patternFrame(16, 16, 0, false));

  // Another file is still written as before.
  r = encodeInProcess({"join", inputs.dir / "joined.mp4", inputs.talk, inputs.piece});
  EXPECT_EQ(r.status, 0) << r.err;
}
