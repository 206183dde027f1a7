// zem-fnkey's platform on a Wayland desktop, through the desktop portals:
// the push-to-talk key is a GlobalShortcuts shortcut, the paste goes
// through a RemoteDesktop keyboard (else XTEST through XWayland, where
// there is an X server), and the frontmost application and its window
// come from the accessibility bus. Everything runs on GLib's main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "portal/front_window.h"
#include "portal/glib_main_loop.h"
#include "portal/global_shortcuts.h"
#include "portal/portal_bus.h"
#include "portal/remote_desktop_keyboard.h"

namespace zem::fnkey::portal {

// Keys waiting for the portal: four pastes. A paste that would go past it
// is dropped whole.
inline constexpr std::size_t kKeyQueueLimit = 16;
// At the end, keys still on their way are waited for this long at most.
inline constexpr unsigned kDrainTimeoutMs = 2000;

class PortalPlatform final : public Platform {
 public:
  struct Options {
    std::string trigger;                // the preferred trigger, in the shortcut format ("Pause")
    bool portalKeyboard = false;        // the portal offers a RemoteDesktop keyboard
    Platform* pasteFallback = nullptr;  // else keystrokes go there, if anywhere
    RestoreTokenStore tokens;
    // The shortcut was refused or cancelled, its session closed, or the
    // portal went away: called once, on the main loop.
    std::function<void()> lost;
  };
  // Asks nothing yet: the shortcut is bound when the monitor is installed,
  // and the keyboard asked for once the shortcut is answered.
  PortalPlatform(std::unique_ptr<PortalBus> bus, Options options);
  ~PortalPlatform() override;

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
  // Sends the keys still waiting, closes the sessions, then ends.
  void terminate(int status) override;

 private:
  GlobalShortcuts::Handlers shortcutHandlers();
  void deliver(const KeyEvent& event);

  GLibMainLoop loop_;
  std::unique_ptr<PortalBus> bus_;
  Options options_;
  FrontWindowReader reader_;
  GlobalShortcuts shortcuts_;
  std::unique_ptr<RemoteDesktopKeyboard> keyboard_;
  std::uint64_t mask_ = 0;
  std::function<void(const KeyEvent&)> monitor_;
  std::optional<FrontWindow> front_;  // as frontmostApplication() last read it
  // The keys of a keystroke pressed through the portal and not yet
  // released.
  std::vector<std::uint32_t> pressed_;
};

}  // namespace zem::fnkey::portal
