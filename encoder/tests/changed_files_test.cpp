// Files that change under a running zem-encode: its output's folder renamed
// or its output replaced by another run, and a piece swapped or rewritten
// after it was loaded. The program is paused the moment it creates its
// output, the files are changed, and it is let go on: it finishes only the
// file it created, and a piece that is no longer the file it loaded fails
// the join with that piece's line. Movies are judged by ffprobe, ffmpeg and
// GStreamer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

#include "run_command.h"
#include "test_frames.h"

using namespace zem::test;
using namespace std::chrono_literals;

namespace {

const std::string kEncoder = ZEM_ENCODE;

// The built zem-encode, stopped (SIGSTOP) right after it has created its
// output file, before it has written anything there: a library preloaded
// into it stops it at that open.
class PausedAtOutput {
 public:
  PausedAtOutput(const std::vector<std::string>& args, const std::filesystem::path& out) {
    std::vector<std::string> argv = {kEncoder};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options options;
    options.env["LD_PRELOAD"] = ZEM_STOP_AT_OUTPUT;
    options.env["ZEM_TEST_STOP_AT"] = out.string();
    // The sanitizers' runtime is then not the first library loaded.
    const std::string sanitizer = environment("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = (sanitizer.empty() ? "" : sanitizer + ":") + "verify_asan_link_order=0";
    process_ = std::make_unique<Process>(argv, options);
    siginfo_t info{};
    if (::waitid(P_PID, process_->pid(), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 || info.si_code != CLD_STOPPED)
      throw std::runtime_error("zem-encode ended without creating " + out.string());
  }

  // Lets it go on, and waits for its end.
  Result resume() {
    ::kill(process_->pid(), SIGCONT);
    const int status = process_->wait(60s);
    return {status, process_->out(), process_->err()};
  }

 private:
  std::unique_ptr<Process> process_;
};

// Numbered pieces as a host may have them: one whole clip of 60 frames, and
// a copy of it trimmed at 0.5 s (ffmpeg -ss with -c copy: the pictures from
// the key frame before the cut, and an edit list that starts at it).
struct Sources {
  ScratchDir dir{"zem-changed"};
  std::string whole = dir / "whole.mp4", cut = dir / "cut.mp4";
  Sources() {
    makeNumberedMovie(whole, kWidth, kHeight, "30", 60);
    makeWithFfmpeg({"-ss", "0.5", "-i", whole, "-c", "copy", cut});
  }
  static constexpr int kWidth = 160, kHeight = 120;
};

std::vector<int> numbers(int from, int to) {
  std::vector<int> all(static_cast<std::size_t>(to - from));
  std::iota(all.begin(), all.end(), from);
  return all;
}

// Every picture of the movie is the numbered frame expected, as ffmpeg
// and GStreamer decode it. GStreamer 1.22 (Debian 12's) stops a track of
// several edits at the first key frame of its second edit (its demuxer
// adds the edit's start on the movie's timeline to the media's times):
// it is held to the pictures of the first `firstEdit` ones.
void expectShows(const std::string& movie, const std::vector<int>& expected, std::size_t firstEdit) {
  for (const bool gstreamer : {false, true}) {
    SCOPED_TRACE(gstreamer ? "GStreamer" : "ffmpeg");
    auto pictures = gstreamer ? gstreamerPictures(movie, Sources::kWidth, Sources::kHeight)
                              : decodeAll(movie, Sources::kWidth, Sources::kHeight);
    ASSERT_LE(pictures.size(), expected.size());
    ASSERT_GE(pictures.size(), gstreamer ? firstEdit : expected.size());
    for (std::size_t n = 0; n < pictures.size(); ++n)
      EXPECT_EQ(frameNumber(pictures[n], Sources::kWidth, Sources::kHeight), expected[n]) << "frame " << n;
  }
  EXPECT_NEAR(gstreamerDuration(movie), expected.size() / 30.0, 0.05);
}

}  // namespace

// While the command works, its output's folder is renamed and an unrelated
// file put at the old path, or another run writes the same path: the
// command finishes the movie it created (moving its index to the front,
// writing its edit list) through the file it opened, and never touches
// what is at the path by then.
TEST(ChangedFiles, ACommandFinishesOnlyTheFileItCreated) {
  Sources sources;
  const auto join = [&](const std::vector<std::string>& pieces) {
    return [pieces](const std::string& out) {
      std::vector<std::string> args = {"join", out, "-"};
      args.insert(args.end(), pieces.begin(), pieces.end());
      return args;
    };
  };
  const auto cut = numbers(15, 60), whole = numbers(0, 60);
  auto concat = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::string name, out;
    std::function<std::vector<std::string>(const std::string&)> args;
    std::vector<int> shows;
    std::size_t firstEdit;  // the pictures of the track's first edit
  } cases[] = {
      {"trimmed pieces into QuickTime (an edit list)", "joined.mov", join({sources.cut, sources.cut}), concat(cut, cut),
       cut.size()},
      {"pieces into MPEG-4 (the index in front)", "joined.mp4", join({sources.whole, sources.whole}),
       concat(whole, whole), 2 * whole.size()},
      {"trimmed pieces into MPEG-4 (both)", "joined.mp4", join({sources.whole, sources.cut}), concat(whole, cut),
       whole.size()},
      {"an edit copy", "copy.mp4",
       [&](const std::string& out) {
         return std::vector<std::string>{"editcopy", sources.whole, out};
       },
       whole, whole.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("the folder renamed and a file put at the old path");
      ScratchDir outputs("zem-changed-out");
      const std::filesystem::path folder = outputs / "movies", moved = outputs / "moved";
      std::filesystem::create_directory(folder);
      PausedAtOutput run(c.args(folder / c.out), folder / c.out);
      std::filesystem::rename(folder, moved);
      std::filesystem::create_directory(folder);
      std::ofstream(folder / c.out) << "not ours";
      Result r = run.resume();
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "ok\n");
      EXPECT_TRUE(readFile(folder / c.out) == "not ours") << "the file put at the old path was changed";
      expectShows(moved / c.out, c.shows, c.firstEdit);
    }
    {
      SCOPED_TRACE("another run writing the same path meanwhile");
      ScratchDir outputs("zem-changed-out");
      const std::string out = outputs / c.out;
      PausedAtOutput run(c.args(out), out);
      // The other run: the first piece alone, or the clip turned into an
      // edit copy all the same.
      std::vector<std::string> other = c.args(out);
      if (other[0] == "join") other.resize(4);
      Result second = encodeInProcess(other);
      ASSERT_EQ(second.status, 0) << second.err;
      const std::string secondMovie = readFile(out);
      Result r = run.resume();
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "ok\n");
      EXPECT_TRUE(readFile(out) == secondMovie) << "the other run's movie was changed";
    }
  }
}

// A piece is loaded before the join writes anything, and read again while
// it writes: a piece that is by then no longer the file that was loaded (by
// device, inode, size and modification time) or not a regular file fails
// the join with that piece's line, at once.
TEST(ChangedFiles, APieceChangedAfterItWasLoadedFailsTheJoin) {
  Sources sources;
  const std::string hevc = sources.dir / "hevc.mp4", larger = sources.dir / "larger.mp4";
  makeWithFfmpeg({"-i", sources.whole, "-c:v", "libx265", "-x265-params", "log-level=none", "-tag:v", "hvc1", hevc});
  makeWithFfmpeg({"-i", sources.whole, "-vf", "scale=320:240", "-c:v", "libx264", larger});
  struct Case {
    std::string name;
    std::function<void(const std::string&)> change;
    std::string why;
  } cases[] = {
      {"swapped for a pipe",
       [](const std::string& piece) {
         std::filesystem::rename(piece, piece + ".gone");
         ASSERT_EQ(::mkfifo(piece.c_str(), 0644), 0);
       },
       "not a regular file"},
      {"swapped for an HEVC movie",
       [&](const std::string& piece) {
         std::filesystem::copy_file(hevc, piece + ".new");
         std::filesystem::rename(piece + ".new", piece);
       },
       "changed during the join"},
      {"swapped for a movie of larger pictures",
       [&](const std::string& piece) {
         std::filesystem::copy_file(larger, piece + ".new");
         std::filesystem::rename(piece + ".new", piece);
       },
       "changed during the join"},
      {"rewritten in place", [](const std::string& piece) { std::ofstream(piece, std::ios::app) << "more bytes"; },
       "changed during the join"},
      {"removed", [](const std::string& piece) { std::filesystem::remove(piece); }, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir work("zem-changed-piece");
    std::vector<std::string> args = {"join", work / "joined.mp4", "-"};
    for (int k = 0; k < 3; ++k) {
      args.push_back(work / ("piece-" + std::to_string(k) + ".mp4"));
      std::filesystem::copy_file(sources.whole, args.back());
    }
    const std::string changed = args.back();
    PausedAtOutput run(args, work / "joined.mp4");
    c.change(changed);
    Result r = run.resume();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "piece " + changed + ": " + c.why + "\n");
  }
}
