// Running programs from tests: the recorder under test and real sound
// clients (paplay, parec) beside it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zem::test {

// A child process with pipes on its standard streams (or /dev/null for the
// ones not wanted).
class Process {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // set on top of this process's environment
    bool pipeStdin = true;
    bool captureOutput = true;
  };
  Process(const std::vector<std::string>& argv, const Options& options);
  explicit Process(const std::vector<std::string>& argv) : Process(argv, Options{}) {}
  ~Process();  // kills and reaps a child that is still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void write(const std::string& bytes);
  void closeStdin();
  void signal(int number);
  // The next whole line of standard output (without its line feed), or
  // nothing when the stream ends or the time is up.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Waits for the end; returns the exit status, or 128 + signal. Gathers the
  // rest of both output streams.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool pump(std::chrono::milliseconds timeout);  // reads what is there; false when both streams ended
  pid_t pid_ = -1;
  int in_ = -1, outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
  std::size_t consumed_ = 0;  // bytes of out_ already returned by readLine
  std::optional<int> status_;
};

struct Result {
  int status;
  std::string out, err;
};

// Runs a program to its end with standard input closed at once.
Result run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

// Writes a WAV file of a sine tone with ffmpeg.
void makeTone(const std::string& path, int hertz, double seconds, int rate = 48000, int channels = 2);

}  // namespace zem::test
