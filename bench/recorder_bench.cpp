// Timing and resource helper for the recorder benchmarks.
//
//   recorder_bench time <runs> <warm-up runs> <label> <command...> [:: <label> <command...>]...
//     Runs every command <runs> times, interleaved (each round runs all of
//     them, starting with a different one each round), standard output and
//     error to /dev/null, and prints the median, 10th and 90th percentile
//     wall time of each, from the spawn to the reaping of the process, with the
//     ratio of each median to the median of the LAST command (the peer).
//     Every run has to exit with status 0.
//
//   recorder_bench capture <seconds> <stdout file> <stderr file> <command...>
//     Starts the command with a pipe on its standard input that stays open,
//     lets it run for <seconds>, sends SIGTERM, waits for it, and prints one
//     line of key=value pairs: wall-clock times (seconds since 1970) of the
//     spawn, the SIGTERM and the exit, the child's user and system CPU
//     seconds and peak resident set size (kB) from wait4, and its exit status.
//     Right before the SIGTERM it also splits the child's resident memory
//     into the mappings of shared libraries (code and data of every library
//     loaded, relocated pages included) and the rest (heap, stacks, buffers).
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/process.h"

using zem::test::Process;

namespace {

double monotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double realtimeSeconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Command {
  std::string label;
  std::vector<std::string> argv;
  std::vector<double> seconds;
};

// One run with stdin, stdout and stderr on /dev/null; returns the wall time
// or a negative value when the command failed.
double timeOnce(Command& command) {
  const double start = monotonicSeconds();
  Process child(command.argv, {{}, false, false});
  const int status = child.wait(std::chrono::minutes(1));
  const double elapsed = monotonicSeconds() - start;
  if (status != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", command.label.c_str(), status);
    return -1;
  }
  return elapsed;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return 0;
  // Median of an even count: mean of the two middle values.
  double position = p * double(values.size() - 1);
  auto low = static_cast<std::size_t>(position);
  std::size_t high = std::min(low + 1, values.size() - 1);
  double fraction = position - double(low);
  return values[low] * (1 - fraction) + values[high] * fraction;
}

int timeCommands(int argc, char** argv) {
  if (argc < 6) return 2;
  const int runs = std::atoi(argv[2]);
  const int warmUp = std::atoi(argv[3]);
  std::vector<Command> commands(1);
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "::") == 0) {
      commands.emplace_back();
      continue;
    }
    if (commands.back().label.empty())
      commands.back().label = argv[i];
    else
      commands.back().argv.push_back(argv[i]);
  }
  for (auto& c : commands)
    if (c.argv.empty()) return 2;
  const std::size_t n = commands.size();
  for (int round = -warmUp; round < runs; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      Command& c = commands[(std::size_t(round + warmUp) + k) % n];
      double s = timeOnce(c);
      if (s < 0) return 1;
      if (round >= 0) c.seconds.push_back(s);
    }
  }
  const double peer = percentile(commands.back().seconds, 0.5);
  std::printf("%-10s %5s %10s %10s %10s %8s\n", "command", "runs", "median ms", "p10 ms", "p90 ms", "ratio");
  for (auto& c : commands) {
    double median = percentile(c.seconds, 0.5);
    std::printf("%-10s %5zu %10.2f %10.2f %10.2f %8.2f\n", c.label.c_str(), c.seconds.size(), median * 1e3,
                percentile(c.seconds, 0.1) * 1e3, percentile(c.seconds, 0.9) * 1e3, median / peer);
  }
  return 0;
}

struct Resident {
  long librariesKilobytes = -1;
  long otherKilobytes = -1;
};

// Resident memory of `pid` from /proc/<pid>/smaps, split by whether the
// mapping belongs to a shared library.
Resident residentOf(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  if (!smaps) return {};
  Resident r{0, 0};
  bool library = false;
  std::string line;
  while (std::getline(smaps, line)) {
    if (line.empty()) continue;
    if (line.rfind("Rss:", 0) == 0) {
      long kb = std::atol(line.c_str() + 4);
      (library ? r.librariesKilobytes : r.otherKilobytes) += kb;
      continue;
    }
    // A mapping's header: "start-end perms offset dev inode [path]".
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, path;
    fields >> range >> perms >> offset >> dev >> inode;
    if (range.find('-') == std::string::npos || inode.empty() || !std::isdigit(static_cast<unsigned char>(inode[0])))
      continue;
    std::getline(fields >> std::ws, path);
    library = path.find(".so") != std::string::npos;
  }
  return r;
}

int capture(int argc, char** argv) {
  if (argc < 6) return 2;
  const double seconds = std::atof(argv[2]);
  std::vector<std::string> words(argv + 5, argv + argc);
  const double spawnAt = realtimeSeconds();
  Process child(words, {{}, true, true});  // standard input stays open until the end
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now())
    child.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
  const Resident resident = residentOf(child.pid());
  const double stopAt = realtimeSeconds();
  child.signal(SIGTERM);
  const int status = child.wait(std::chrono::minutes(1));
  const double exitAt = realtimeSeconds();
  std::ofstream(argv[3]) << child.out();
  std::ofstream(argv[4]) << child.err();
  const auto& usage = child.usage();
  std::printf("spawn=%.6f stop=%.6f exit=%.6f user=%.3f sys=%.3f maxrss_kb=%ld status=%d libs_kb=%ld other_kb=%ld\n",
              spawnAt, stopAt, exitAt, usage.userSeconds, usage.systemSeconds, usage.peakKilobytes, status,
              resident.librariesKilobytes, resident.otherKilobytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int result = 2;
  if (argc > 1 && std::strcmp(argv[1], "time") == 0) result = timeCommands(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "capture") == 0) result = capture(argc, argv);
  if (result == 2)
    std::fprintf(stderr,
                 "usage: recorder_bench time <runs> <warm-up> <label> <command...> [:: <label> <command...>]...\n"
                 "       recorder_bench capture <seconds> <stdout file> <stderr file> <command...>\n");
  return result;
}
