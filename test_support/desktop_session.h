// Private desktops for tests and benchmarks (scripts/desktop-session.sh):
// an X server, a session bus of their own and the accessibility bus with
// accessibility enabled.
#pragma once

#include <filesystem>

#include "test_support/sound_server.h"

namespace zem::test {

class DesktopSession {
 public:
  DesktopSession();  // started and ready for clients
  ~DesktopSession();  // stops everything it started
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // DISPLAY, DBUS_SESSION_BUS_ADDRESS, and GSETTINGS_BACKEND=memory so that
  // no client touches the user's settings.
  Environment env() const { return env_; }
  // Ends the X server alone: its clients lose it at once.
  void stopX();

 private:
  std::filesystem::path directory_;
  Environment env_;
};

}  // namespace zem::test
