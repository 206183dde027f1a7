// `zem-recorder clicks`' click-to-line delay against `xinput test-xi2
// --root` receiving the same raw events (the floor): clicks posted through
// XTEST on the widgets of a GTK window of several hundred widgets, on a
// private desktop, each timed from the press until each reader's first
// line about it arrives. Then the monitor's processor time over idle
// seconds.
//
//   clicks_bench ZEM_RECORDER GTK_WINDOW [clicks] [idle-seconds]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "line_readers.h"
#include "test_support/desktop_session.h"

using namespace zem::bench;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int clicks = argc > 3 ? std::atoi(argv[3]) : 500;
  int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 10;
  const std::string extra = argc > 5 ? argv[5] : "400";  // buttons beside the window's own widgets
  const int gridSpots = extra == "0" ? 0 : 24;           // clicked among them
  signal(SIGPIPE, SIG_IGN);
  zem::test::DesktopSession session;
  auto env = session.env();

  // The window and where its widgets are.
  Reader window({argv[2], extra}, env);
  std::vector<std::pair<int, int>> targets;
  for (;;) {
    pollfd fd{window.out, POLLIN, 0};
    if (poll(&fd, 1, 30000) <= 0) return 1;
    char chunk[4096];
    ssize_t n = read(window.out, chunk, sizeof chunk);
    if (n <= 0) return 1;
    window.buffer.append(chunk, static_cast<std::size_t>(n));
    if (window.buffer.find("ready\n") != std::string::npos) break;
  }
  std::istringstream lines(window.buffer);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, name;
    int x, y, w, h;
    if (words >> kind >> name >> x >> y >> w >> h && kind == "widget") targets.emplace_back(x + w / 2, y + h / 2);
  }
  // Besides the named widgets, spots across the grid of extra buttons.
  for (int i = 0; i < gridSpots; ++i)
    targets.emplace_back(100 + 320 + (i % 12) * 22 + 5, 100 + 120 + (i / 12) * 60 + 5);

  Reader recorder({argv[1], "clicks"}, env);
  Reader xinput({"stdbuf", "-oL", "xinput", "test-xi2", "--root"}, env);
  Display* display = XOpenDisplay(env["DISPLAY"].c_str());
  if (!display) return 1;
  auto press = [&](bool down) {
    XTestFakeButtonEvent(display, 1, down, CurrentTime);
    XFlush(display);
  };
  auto moveTo = [&](int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
  };

  // Both are listening once each has reported a press.
  waitFor(recorder, "\"ready\"");
  moveTo(1200, 780);
  auto click = [&] {
    press(true);
    press(false);
  };
  if (!waitUntilListening(recorder, "\"count\"", xinput, "(RawButtonPress)", click, std::chrono::milliseconds(200)))
    return 1;

  std::vector<double> ours, floor;
  for (int i = 0; i < clicks; ++i) {
    auto [x, y] = targets[static_cast<std::size_t>(i) % targets.size()];
    moveTo(x, y);
    auto start = Clock::now();
    press(true);
    auto [recorderDelay, xinputDelay] = waitBoth(recorder, "\"count\"", xinput, "(RawButtonPress)", start);
    ours.push_back(recorderDelay);
    floor.push_back(xinputDelay);
    press(false);
    waitFor(xinput, "(RawButtonRelease)");
    // Far enough apart not to count as double clicks.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  long before = recorder.ticks();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  long idle = recorder.ticks() - before;

  double median = percentile(ours, 0.5), p99 = percentile(ours, 0.99);
  std::printf("click to line, %d clicks on a window of %zu+%s widgets (milliseconds)\n", clicks,
              targets.size() - gridSpots, extra.c_str());
  std::printf("  %-13s median %6.2f  p99 %6.2f  (goal: p99 under 20)\n", "zem-recorder", median / 1000, p99 / 1000);
  std::printf("  %-13s median %6.2f  p99 %6.2f  (the floor)\n", "xinput", percentile(floor, 0.5) / 1000,
              percentile(floor, 0.99) / 1000);
  std::printf("processor time over %d idle seconds: %ld clock ticks (goal: 0)\n", idleSeconds, idle);
  std::printf("goals %s\n", p99 < 20000 && idle == 0 ? "met" : "missed");
  XCloseDisplay(display);
  return 0;
}
