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
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "line_readers.h"
#include "test_support/x_server.h"

using namespace zem::bench;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int presses = argc > 2 ? std::atoi(argv[2]) : 1000;
  int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 10;
  signal(SIGPIPE, SIG_IGN);
  zem::test::XServer x;
  Reader fnkey({argv[1]}, x.env());
  Reader xinput({"stdbuf", "-oL", "xinput", "test-xi2", "--root"}, x.env());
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

  auto tap = [&] {
    press(true);
    press(false);
  };
  if (!waitUntilListening(fnkey, "other", xinput, "(RawKeyPress)", tap, std::chrono::milliseconds(100))) return 1;

  std::vector<double> ours, theirs;
  for (int i = 0; i < presses; ++i) {
    auto start = Clock::now();
    press(true);
    auto [fnkeyDelay, xinputDelay] = waitBoth(fnkey, "other", xinput, "(RawKeyPress)", start);
    ours.push_back(fnkeyDelay);
    theirs.push_back(xinputDelay);
    press(false);
    // The release: xinput prints it, zem-fnkey does not.
    waitFor(xinput, "(RawKeyRelease)");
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
