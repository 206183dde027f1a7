// The window the user is in, read from the accessibility bus: the
// top-level frame, window or dialog that its application reports in the
// active state. Wayland gives no client the focused window of others; the
// toolkits tell the accessibility bus which of their windows is active.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zem::fnkey::portal {

struct FrontWindow {
  std::int32_t processIdentifier = 0;  // 0 when the bus cannot say
  // The application's desktop id where the desktop started it under one,
  // else its name on the accessibility bus; nothing when neither is known.
  std::optional<std::string> application;
  std::optional<std::string> title;  // the window's accessible name
};

class FrontWindowReader {
 public:
  // Connects to the accessibility bus; reads nothing yet.
  FrontWindowReader();
  ~FrontWindowReader();
  FrontWindowReader(const FrontWindowReader&) = delete;
  FrontWindowReader& operator=(const FrontWindowReader&) = delete;

  // The active window now; nothing when no application reports one, or
  // there is no accessibility bus. On the main loop.
  std::optional<FrontWindow> read();

  // An application that does not answer costs at most this a call.
  static constexpr int kCallTimeoutMs = 250;
  // Bounds for a bus that lists far more than a desktop has.
  static constexpr int kMaxApplications = 512;
  static constexpr int kMaxWindows = 256;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zem::fnkey::portal
