// Timing and resource helper for the recorder benchmarks.
//
//   recorder_bench time <runs> <warm-up runs> <label> <command...> [:: <label> <command...>]...
//     Runs every command <runs> times, interleaved (each round runs all of
//     them, starting with a different one each round), standard output and
//     error to /dev/null, and prints the median, 10th and 90th percentile
//     wall time of each, from posix_spawn to the end of waitpid, with the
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
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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

std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  return args;
}

// One run with stdin, stdout and stderr on /dev/null; returns the wall time
// or a negative value when the command failed.
double timeOnce(Command& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto args = argvOf(command.argv);
  const double start = monotonicSeconds();
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(spawned));
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double elapsed = monotonicSeconds() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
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
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto args = argvOf(words);
  const double spawnAt = realtimeSeconds();
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(spawned));
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const Resident resident = residentOf(pid);
  const double stopAt = realtimeSeconds();
  kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const double exitAt = realtimeSeconds();
  close(in[1]);
  auto cpu = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  std::printf("spawn=%.6f stop=%.6f exit=%.6f user=%.3f sys=%.3f maxrss_kb=%ld status=%d libs_kb=%ld other_kb=%ld\n",
              spawnAt, stopAt, exitAt, cpu(usage.ru_utime), cpu(usage.ru_stime), usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), resident.librariesKilobytes,
              resident.otherKilobytes);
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
