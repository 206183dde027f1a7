// Private desktops for tests and benchmarks (scripts/desktop-session.sh):
// an X server, a session bus of their own and the accessibility bus with
// accessibility enabled.
#pragma once

#include <filesystem>

#include "test_support/sound_server.h"

namespace zem::test {

class DesktopSession {
 public:
  struct Options {
    bool accessibility = true;   // the accessibility bus, enabled
    bool windowManager = false;  // Openbox managing the windows
  };
  DesktopSession();  // started and ready for clients
  explicit DesktopSession(Options options);
  ~DesktopSession();  // stops everything it started
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // DISPLAY, DBUS_SESSION_BUS_ADDRESS, and GSETTINGS_BACKEND=memory so that
  // no client touches the user's settings.
  Environment env() const { return env_; }
  // Ends the X server alone: its clients lose it at once.
  void stopX();
  // Ends the accessibility bus (and its registry) alone, or the session
  // bus alone.
  void stopAccessibility();
  void stopSessionBus();

 private:
  std::filesystem::path directory_;
  Environment env_;
};

}  // namespace zem::test
