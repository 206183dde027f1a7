#include "line_readers.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace zem::bench {

Reader::Reader(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int outPipe[2], inPipe[2];
  if (pipe(outPipe) || pipe(inPipe)) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, inPipe[1]);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(inPipe[0]);
  out = outPipe[0];
  in = inPipe[1];
}

Reader::~Reader() {
  close(in);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out);
}

bool Reader::take(const std::string& needle) {
  char chunk[65536];
  ssize_t n = read(out, chunk, sizeof chunk);
  if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
  bool found = false;
  for (std::size_t end; !found && (end = buffer.find('\n')) != std::string::npos;) {
    found = buffer.compare(0, end, needle) == 0 || buffer.substr(0, end).find(needle) != std::string::npos;
    buffer.erase(0, end + 1);
  }
  return found;
}

void Reader::drain() {
  char chunk[65536];
  pollfd fd{out, POLLIN, 0};
  while (poll(&fd, 1, 0) > 0 && read(out, chunk, sizeof chunk) > 0) {
  }
  buffer.clear();
}

long Reader::ticks() const {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields 14 and 15 (utime, stime), counted from the state, field 3.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

std::pair<double, double> waitBoth(Reader& a, const std::string& needleA, Reader& b, const std::string& needleB,
                                   Clock::time_point start) {
  double delayA = -1, delayB = -1;
  while (delayA < 0 || delayB < 0) {
    pollfd fds[2] = {{a.out, POLLIN, 0}, {b.out, POLLIN, 0}};
    if (poll(fds, 2, 5000) <= 0) {
      std::fprintf(stderr, "a reader is silent\n");
      std::exit(1);
    }
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if ((fds[0].revents & (POLLIN | POLLHUP)) && a.take(needleA) && delayA < 0) delayA = us;
    if ((fds[1].revents & (POLLIN | POLLHUP)) && b.take(needleB) && delayB < 0) delayB = us;
  }
  return {delayA, delayB};
}

bool waitUntilListening(Reader& a, const std::string& needleA, Reader& b, const std::string& needleB,
                        const std::function<void()>& poke, std::chrono::milliseconds pause) {
  bool heardA = false, heardB = false;
  for (int tries = 0; !(heardA && heardB); ++tries) {
    if (tries > 100) {
      std::fprintf(stderr, "the readers did not start: %s %s, %s %s\n", needleA.c_str(), heardA ? "seen" : "never seen",
                   needleB.c_str(), heardB ? "seen" : "never seen");
      return false;
    }
    poke();
    std::this_thread::sleep_for(pause);
    pollfd fds[2] = {{a.out, POLLIN, 0}, {b.out, POLLIN, 0}};
    poll(fds, 2, 0);
    if (fds[0].revents & POLLIN) heardA = a.take(needleA) || heardA;
    if (fds[1].revents & POLLIN) heardB = b.take(needleB) || heardB;
  }
  std::this_thread::sleep_for(pause * 3);
  a.drain();
  b.drain();
  return true;
}

void waitFor(Reader& reader, const std::string& needle) {
  pollfd fd{reader.out, POLLIN, 0};
  while (poll(&fd, 1, 5000) > 0 && !reader.take(needle)) {
  }
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace zem::bench
