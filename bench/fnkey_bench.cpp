// zem-fnkey's key-to-line delay against `xinput test-xi2 --root` reading
// the same raw events: 1,000 key presses posted through XTEST on a private
// X server, each timed from the post until each reader's first line about
// it arrives. Then both readers' processor time over idle seconds.
//
//   fnkey_bench ZEM_FNKEY [presses] [idle-seconds]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/x_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A child whose standard output is a pipe read here, line by line.
struct Reader {
  pid_t pid = -1;
  int out = -1, in = -1;
  std::string buffer;

  Reader(const std::vector<std::string>& argv, const std::string& display) {
    int outPipe[2], inPipe[2];
    if (pipe(outPipe) || pipe(inPipe)) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, inPipe[1]);
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)) std::exit(1);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(inPipe[0]);
    out = outPipe[0];
    in = inPipe[1];
  }
  ~Reader() {
    close(in);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out);
  }
  // Reads what is there; true when a line containing `needle` arrived.
  bool take(const std::string& needle) {
    char chunk[65536];
    ssize_t n = read(out, chunk, sizeof chunk);
    if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // user + system clock ticks so far
  long ticks() const {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }
};

// Waits until each reader shows a line with its needle; returns each
// one's delay in microseconds from `start`.
std::pair<double, double> waitBoth(Reader& a, const std::string& needleA, Reader& b, const std::string& needleB,
                                   Clock::time_point start) {
  double delayA = -1, delayB = -1;
  while (delayA < 0 || delayB < 0) {
    pollfd fds[2] = {{a.out, POLLIN, 0}, {b.out, POLLIN, 0}};
    if (poll(fds, 2, 5000) <= 0) {
      std::fprintf(stderr, "a reader is silent\n");
      std::exit(1);
    }
    auto now = Clock::now();
    double us = std::chrono::duration<double, std::micro>(now - start).count();
    if ((fds[0].revents & (POLLIN | POLLHUP)) && a.take(needleA) && delayA < 0) delayA = us;
    if ((fds[1].revents & (POLLIN | POLLHUP)) && b.take(needleB) && delayB < 0) delayB = us;
  }
  return {delayA, delayB};
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int presses = argc > 2 ? std::atoi(argv[2]) : 1000;
  int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 10;
  signal(SIGPIPE, SIG_IGN);
  zem::test::XServer x;
  Reader fnkey({argv[1]}, x.display());
  Reader xinput({"stdbuf", "-oL", "xinput", "test-xi2", "--root"}, x.display());
  Display* display = XOpenDisplay(x.display().c_str());
  if (!display) {
    std::fprintf(stderr, "cannot open %s\n", x.display().c_str());
    return 1;
  }
  KeyCode a = XKeysymToKeycode(display, XK_a);
  auto press = [&](bool down) {
    XTestFakeKeyEvent(display, a, down, CurrentTime);
    XFlush(display);
  };

  // Both readers are listening once each has reported a key; then what
  // the tries left over is read away.
  bool fnkeyHeard = false, xinputHeard = false;
  for (int tries = 0; !(fnkeyHeard && xinputHeard); ++tries) {
    if (tries > 100) {
      std::fprintf(stderr, "the readers did not start: zem-fnkey %s, xinput %s\n", fnkeyHeard ? "listening" : "silent",
                   xinputHeard ? "listening" : "silent");
      return 1;
    }
    press(true);
    press(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pollfd fds[2] = {{fnkey.out, POLLIN, 0}, {xinput.out, POLLIN, 0}};
    poll(fds, 2, 0);
    if (fds[0].revents & POLLIN) fnkeyHeard = fnkey.take("other") || fnkeyHeard;
    if (fds[1].revents & POLLIN) xinputHeard = xinput.take("(RawKeyPress)") || xinputHeard;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (Reader* reader : {&fnkey, &xinput}) {
    char drain[65536];
    pollfd fd{reader->out, POLLIN, 0};
    while (poll(&fd, 1, 0) > 0 && read(reader->out, drain, sizeof drain) > 0) {
    }
    reader->buffer.clear();
  }

  std::vector<double> ours, theirs;
  for (int i = 0; i < presses; ++i) {
    auto start = Clock::now();
    press(true);
    auto [fnkeyDelay, xinputDelay] = waitBoth(fnkey, "other", xinput, "(RawKeyPress)", start);
    ours.push_back(fnkeyDelay);
    theirs.push_back(xinputDelay);
    press(false);
    // The release: xinput prints it, zem-fnkey does not.
    pollfd fd{xinput.out, POLLIN, 0};
    while (poll(&fd, 1, 5000) > 0 && !xinput.take("(RawKeyRelease)")) {
    }
  }

  long fnkeyBefore = fnkey.ticks(), xinputBefore = xinput.ticks();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  long fnkeyIdle = fnkey.ticks() - fnkeyBefore, xinputIdle = xinput.ticks() - xinputBefore;

  double medianOurs = percentile(ours, 0.5), medianTheirs = percentile(theirs, 0.5);
  double p99Ours = percentile(ours, 0.99), p99Theirs = percentile(theirs, 0.99);
  std::printf("key press to line, %d presses (microseconds)\n", presses);
  std::printf("  %-10s median %7.1f  p99 %7.1f\n", "zem-fnkey", medianOurs, p99Ours);
  std::printf("  %-10s median %7.1f  p99 %7.1f\n", "xinput", medianTheirs, p99Theirs);
  std::printf("  ratio      median %7.2f  p99 %7.2f  (goal: at most 1.00 each)\n", medianOurs / medianTheirs,
              p99Ours / p99Theirs);
  std::printf("processor time over %d idle seconds (clock ticks of %ld per second)\n", idleSeconds,
              sysconf(_SC_CLK_TCK));
  std::printf("  zem-fnkey %ld, xinput %ld  (goal: 0 for zem-fnkey)\n", fnkeyIdle, xinputIdle);
  bool met = medianOurs <= medianTheirs && p99Ours <= p99Theirs && fnkeyIdle == 0;
  std::printf("goals %s\n", met ? "met" : "missed");
  XCloseDisplay(display);
  return 0;
}
