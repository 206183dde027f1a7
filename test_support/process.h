// Running programs from tests and benchmarks: the program under test, and
// real clients (players, probes, ffmpeg) beside it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zem::test {

// A child process with pipes on its standard streams (or /dev/null for the
// ones not wanted). It starts with every signal at its default action and
// none blocked, as a host's child does.
class Process {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // set on top of this process's environment
    bool pipeStdin = true;
    bool captureOutput = true;
    bool withoutStdout = false;     // starts with no standard output open at all
    bool nonBlockingStdin = false;  // its standard input pipe does not block (as some hosts hand it over)
  };
  Process(const std::vector<std::string>& argv, const Options& options);
  explicit Process(const std::vector<std::string>& argv) : Process(argv, Options{}) {}
  ~Process();  // kills and reaps a child that is still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // False once the child no longer reads (or its input is closed).
  bool write(const std::string& bytes);
  void closeStdin();
  // Stops reading the child's standard output, as a host that went away:
  // the child's next write there fails.
  void closeStdout();
  void signal(int number);
  // The next whole line of standard output (without its line feed), or
  // nothing when the stream ends or the time is up.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Waits for the end; returns the exit status, or 128 + signal (-1 when
  // the time ran out and the child was killed). Gathers the rest of both
  // output streams.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // False once the child has ended (its status is then wait()'s).
  bool running();
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // What the child used, known once wait() has returned.
  struct Usage {
    double userSeconds = 0, systemSeconds = 0;
    long peakKilobytes = 0;
  };
  const Usage& usage() const { return usage_; }

 private:
  // Reads what is there, waiting up to `timeout` for output (or, with
  // `untilExit`, for the child's end); false when both streams ended.
  bool pump(std::chrono::milliseconds timeout, bool untilExit = false);
  // True once the child has ended and its status is kept.
  bool reaped();
  pid_t pid_ = -1;
  int in_ = -1, outFd_ = -1, errFd_ = -1, pidFd_ = -1;
  std::string out_, err_;
  std::size_t consumed_ = 0;  // bytes of out_ already returned by readLine
  std::optional<int> status_;
  Usage usage_;
};

struct Result {
  int status;
  std::string out, err;
};

// Runs a program to its end with standard input closed at once.
Result run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

// The environment variable's value, or `fallback`.
std::string environment(const char* name, const std::string& fallback = "");

}  // namespace zem::test
