// zem-fnkey's platform on an X server (X11, or XWayland for X clients):
// keys from XInput 2 raw events on the root window, the application in
// front from the window manager's active window, the paste through XTEST.
#pragma once

#include <cstdint>
#include <memory>

#include "platform.h"

namespace zem::fnkey::x11 {

class X11Platform final : public Platform {
 public:
  // Connects to the display DISPLAY names; `trigger` is the keysym of the
  // push-to-talk key.
  explicit X11Platform(std::uint32_t trigger);
  ~X11Platform() override;

  // The display opened and has what watching and typing need (XInput 2.1
  // and XTEST).
  bool available() const;

  bool watchKeys(KeyWatch watch) override;
  FrontApplication frontApplication() override;
  void typePaste() override;
  void postToMain(std::function<void()> work) override;
  void run() override;
  void terminate(int status) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zem::fnkey::x11
