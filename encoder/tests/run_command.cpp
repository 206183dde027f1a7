#include "run_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "command_line.h"
#include "common/ffmpeg/ffmpeg_support.h"

namespace zem::test {

namespace {

void startOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    ffmpeg::silenceLogging();
    // A command that stops reading early closes the pipe under the writer.
    ::signal(SIGPIPE, SIG_IGN);
  });
}

Result resultOf(const encoder::Outcome& outcome) {
  if (outcome.ok) return {0, outcome.line + "\n", ""};
  return {1, "", outcome.line + "\n"};
}

}  // namespace

Result encodeInProcess(const std::vector<std::string>& args, int input) {
  startOnce();
  std::vector<std::string> argv = {"zem-encode"};
  argv.insert(argv.end(), args.begin(), args.end());
  return resultOf(encoder::run(argv, input));
}

Result encodeInProcess(const std::vector<std::string>& args, const std::vector<std::string>& frames) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::thread writer([out = ends[1], &frames] {
    for (const std::string& frame : frames) {
      std::size_t done = 0;
      while (done < frame.size()) {
        const ssize_t n = ::write(out, frame.data() + done, frame.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
      }
      if (done < frame.size()) break;  // the command stopped reading
    }
    ::close(out);
  });
  Result result = encodeInProcess(args, ends[0]);
  ::close(ends[0]);
  writer.join();
  return result;
}

Result encodeWithIdleInput(const std::vector<std::string>& args) {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Result r = encodeInProcess(args, ends[0]);
  ::close(ends[0]);
  ::close(ends[1]);
  return r;
}

}  // namespace zem::test
