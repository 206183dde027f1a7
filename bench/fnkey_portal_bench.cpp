// zem-fnkey's delay on the portal platform, from the GlobalShortcuts
// portal's Activated signal to the "down" line, against dbus-monitor
// receiving the same signal on the same bus (the floor): the real
// xdg-desktop-portal frontend before the test backend, which emits the
// signal when told, and a GTK window active on the accessibility bus, so
// that each "down" reads the front window. Then both readers' processor
// time over idle seconds. Last, presses with the active window switched
// between two applications before each: the applications' window events
// keep the front window known, so no walk over every application's
// windows is needed.
//
//   fnkey_portal_bench ZEM_FNKEY BACKEND WINDOW [presses] [idle-seconds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "line_readers.h"
#include "test_support/portal_desktop.h"
#include "test_support/process.h"
#include "test_support/scratch_dir.h"

using namespace zem::bench;

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int presses = argc > 4 ? std::atoi(argv[4]) : 1000;
  int idleSeconds = argc > 5 ? std::atoi(argv[5]) : 10;
  zem::test::PortalDesktop desktop(argv[2]);
  zem::test::ScratchDir state("zem-fnkey-bench");
  zem::test::Process::Options windowOptions;
  windowOptions.env = desktop.windowEnv();
  zem::test::Process window({argv[3], "zem-notes", "Draft"}, windowOptions);
  if (window.readLine(std::chrono::seconds(20)) != "active") {
    std::fprintf(stderr, "the window did not become active\n");
    return 1;
  }

  std::map<std::string, std::string> env = desktop.env(state.path());
  Reader fnkey({argv[1]}, env);
  // The signal as the frontend passes it to zem-fnkey's connection.
  Reader monitor({"stdbuf", "-oL", "dbus-monitor", "--address", env["DBUS_SESSION_BUS_ADDRESS"],
                  "type='signal',interface='org.freedesktop.portal.GlobalShortcuts',member='Activated'"},
                 {});
  auto press = [&](const std::string& line, std::vector<double>& ours, std::vector<double>& theirs) {
    auto start = Clock::now();
    desktop.backend("activate push-to-talk");
    auto [fnkeyDelay, monitorDelay] = waitBoth(fnkey, line, monitor, "member=Activated", start);
    ours.push_back(fnkeyDelay);
    theirs.push_back(monitorDelay);
    desktop.backend("deactivate push-to-talk");
    waitFor(fnkey, "up");
  };
  auto tap = [&] {
    desktop.backend("activate push-to-talk");
    desktop.backend("deactivate push-to-talk");
  };
  if (!waitUntilListening(fnkey, "down\t", monitor, "member=Activated", tap, std::chrono::milliseconds(100))) return 1;
  desktop.forgetLines();

  std::vector<double> ours, theirs;
  for (int i = 0; i < presses; ++i) press("down\tzem-notes\tDraft", ours, theirs);

  long fnkeyBefore = fnkey.ticks(), monitorBefore = monitor.ticks();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  long fnkeyIdle = fnkey.ticks() - fnkeyBefore, monitorIdle = monitor.ticks() - monitorBefore;

  double medianOurs = percentile(ours, 0.5), medianTheirs = percentile(theirs, 0.5);
  double p99Ours = percentile(ours, 0.99), p99Theirs = percentile(theirs, 0.99);
  std::printf("Activated to line, %d presses, front window read each time (microseconds)\n", presses);
  std::printf("  %-12s median %7.1f  p99 %7.1f\n", "zem-fnkey", medianOurs, p99Ours);
  std::printf("  %-12s median %7.1f  p99 %7.1f\n", "dbus-monitor", medianTheirs, p99Theirs);
  std::printf("  ratio        median %7.2f  p99 %7.2f\n", medianOurs / medianTheirs, p99Ours / p99Theirs);
  std::printf("  beyond floor median %7.1f  p99 %7.1f  (goal: p99 at most 1000)\n", medianOurs - medianTheirs,
              p99Ours - p99Theirs);
  std::printf("processor time over %d idle seconds (clock ticks of %ld per second)\n", idleSeconds,
              sysconf(_SC_CLK_TCK));
  std::printf("  zem-fnkey %ld, dbus-monitor %ld  (goal: 0 for zem-fnkey)\n", fnkeyIdle, monitorIdle);

  // The active window switched between two applications before each press.
  zem::test::Process other({argv[3], "zem-mail", "Inbox"}, windowOptions);
  if (other.readLine(std::chrono::seconds(20)) != "active") return 1;
  std::vector<double> switchedOurs, switchedTheirs;
  int switches = std::max(presses / 5, 1);
  for (int i = 0; i < switches; ++i) {
    zem::test::Process& next = i % 2 ? other : window;
    next.write("focus\n");
    // Its answer, and its becoming active, in either order (past its
    // "inactive" from the switch before).
    bool answered = false, active = false;
    while (!(answered && active)) {
      std::optional<std::string> line = next.readLine(std::chrono::seconds(20));
      if (!line) return 1;
      answered = answered || *line == "ok";
      active = active || *line == "active";
    }
    press(i % 2 ? "down\tzem-mail\tInbox" : "down\tzem-notes\tDraft", switchedOurs, switchedTheirs);
  }
  std::printf("the same, the active window switched before each of %d presses\n", switches);
  std::printf("  beyond floor median %7.1f  p99 %7.1f\n",
              percentile(switchedOurs, 0.5) - percentile(switchedTheirs, 0.5),
              percentile(switchedOurs, 0.99) - percentile(switchedTheirs, 0.99));

  bool met = p99Ours - p99Theirs <= 1000 && fnkeyIdle == 0;
  std::printf("goals %s\n", met ? "met" : "missed");
  return 0;
}
