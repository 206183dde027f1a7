// Programs whose lines a latency benchmark waits for: each child's standard
// output is a pipe read here, and the time a line arrives is what counts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zem::bench {

using Clock = std::chrono::steady_clock;

struct Reader {
  // Starts argv[0] (found on PATH) with `env` on top of this environment.
  Reader(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~Reader();  // closes its input, ends it and reaps it
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads what is there; true when a line containing `needle` arrived.
  bool take(const std::string& needle);
  // Reads and forgets whatever has arrived.
  void drain();
  // Processor time used so far, in clock ticks.
  long ticks() const;

  pid_t pid = -1;
  int out = -1, in = -1;
  std::string buffer;
};

// Waits until `a` shows a line with `needleA` and `b` one with `needleB`;
// gives each one's delay from `start` in microseconds. Exits the process
// when a reader stays silent for 5 s.
std::pair<double, double> waitBoth(Reader& a, const std::string& needleA, Reader& b, const std::string& needleB,
                                   Clock::time_point start);
// Calls `poke` every `pause` until `a` has shown a line with `needleA` and
// `b` one with `needleB`, so that both are listening; then reads away what
// the tries left over. False, with a line on standard error, when either
// stays silent for 100 tries.
bool waitUntilListening(Reader& a, const std::string& needleA, Reader& b, const std::string& needleB,
                        const std::function<void()>& poke, std::chrono::milliseconds pause);
// Waits until `reader` shows a line with `needle` (at most 5 s).
void waitFor(Reader& reader, const std::string& needle);

double percentile(std::vector<double> values, double p);

}  // namespace zem::bench
