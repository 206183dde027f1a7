// A Wayland desktop's services for tests: what a program reaches on such a
// desktop through D-Bus. A session bus of its own (whose only service to
// start on demand is the portals' permission store), the accessibility bus
// on it, enabled, and the real xdg-desktop-portal frontend in front of
// either the test backend (portal_backend/), which stands for the
// desktop's portal backend without a compositor, or KDE Plasma's own
// pieces: kwin_wayland on a virtual screen (software drawing, with
// kglobalaccel inside) and xdg-desktop-portal-kde. The test backend runs in
// both, as the bus's monitor. The program under test gets WAYLAND_DISPLAY
// and no DISPLAY; an X server (Xvfb) serves the accessibility registry and
// the test windows.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "test_support/sound_server.h"

namespace zem::test {

class Process;
class XServer;

class PortalDesktop {
 public:
  struct Options {
    bool portal = true;         // the frontend runs (startPortal() later otherwise)
    bool accessibility = true;  // the accessibility bus, enabled
    bool remoteDesktop = true;  // the backend offers RemoteDesktop beside GlobalShortcuts
    bool kde = false;           // KDE Plasma's compositor and portal backend, not the test backend
    // On KDE: a program (an absolute path) that may use KWin's fake input,
    // granted KDE's own way, by a desktop file of this desktop's naming it.
    std::string fakeInput = "";
  };
  // Why KDE Plasma's pieces cannot run here (which is missing), or nothing.
  static std::optional<std::string> kdeMissing();
  // `backend` is the test backend program's path.
  PortalDesktop(const std::string& backend, Options options);
  explicit PortalDesktop(const std::string& backend) : PortalDesktop(backend, Options{}) {}
  ~PortalDesktop();  // stops everything it started
  PortalDesktop(const PortalDesktop&) = delete;
  PortalDesktop& operator=(const PortalDesktop&) = delete;

  // For a program on this desktop: the session bus, WAYLAND_DISPLAY set,
  // DISPLAY empty, its runtime folder, and XDG_STATE_HOME in `state`.
  Environment env(const std::filesystem::path& state) const;
  // For a test window: the same buses on an X server of its own.
  Environment windowEnv();

  // Sends the test backend a command (see portal_backend/main.cpp) and
  // returns its answer; the call, client and bound lines met meanwhile are
  // kept.
  std::string backend(const std::string& command);
  // The next kept or coming line of the backend's that starts with
  // `prefix`; the lines before it are dropped. Nothing after `timeout`.
  std::optional<std::string> awaitLine(const std::string& prefix,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Every line kept or come in the next `wait` that starts with `prefix`.
  std::deque<std::string> linesNow(const std::string& prefix,
                                   std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Drops the lines kept.
  void forgetLines();

  // The frontend: started, and ready once it owns its name; killed
  // (SIGKILL, as a crash), and gone once its name has no owner.
  void startPortal();
  void killPortal();
  // In the frontend's place (not started, or killed): a service that owns
  // its name and never answers, as a portal that hangs. Until the end.
  void hangPortal();
  bool portalRunning() const { return static_cast<bool>(portal_); }

 private:
  std::string backendProgram_;
  std::filesystem::path directory_;
  std::string address_;
  void startKde(const Options& options);
  // What KDE's programs share: private home, settings and caches.
  Environment kdeEnv() const;
  std::unique_ptr<Process> bus_, launcher_, backend_, kwin_, kdeBackend_, portal_, hung_;
  bool kde_ = false;
  std::unique_ptr<XServer> x_;
  std::deque<std::string> lines_;
};

}  // namespace zem::test
