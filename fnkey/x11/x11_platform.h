// zem-fnkey's platform on an X server (X11, or XWayland for X clients):
// keys from XInput 2 raw events on the root window, the frontmost
// application from the window manager's active window, paste through XTEST.
#pragma once

#include <memory>

#include "platform.h"

namespace zem::fnkey::x11 {

class X11Platform final : public Platform {
 public:
  // Connects to the display DISPLAY names; `pushToTalk` is the keysym of
  // the key that stands for the function key.
  explicit X11Platform(std::uint32_t pushToTalk);
  ~X11Platform() override;

  bool isProcessTrusted() override;
  Element applicationElement(std::int32_t processIdentifier) override;
  int copyAttributeValue(const Element& element, std::string_view attribute,
                         std::optional<AttributeValue>& value) override;
  std::optional<RunningApplication> frontmostApplication() override;
  void addGlobalMonitor(std::uint64_t mask, std::function<void(const KeyEvent&)> handler) override;
  bool postKeyboardEvent(std::uint16_t keyCode, bool down, std::uint64_t flags) override;
  void setActivationPolicy(int policy) override;
  void postToMain(std::function<void()> work) override;
  void run() override;
  void terminate(int status) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zem::fnkey::x11
