// zem-fnkey's platform on a Wayland desktop, through the desktop portals:
// the trigger is a GlobalShortcuts shortcut, the paste goes through a
// RemoteDesktop keyboard (else XTEST through XWayland, where there is an X
// server), and the application in front and its window come from the
// accessibility bus. Everything runs on GLib's main loop. No portal tells a
// program of other keys: Escape and the others are never reported.
#pragma once

#include <memory>
#include <string>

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
    Platform* pasteFallback = nullptr;  // else the paste goes there, if anywhere
    RestoreTokenStore tokens;
  };
  // Asks nothing yet: the shortcut is bound when keys are watched, and the
  // keyboard asked for once the shortcut is answered.
  PortalPlatform(std::unique_ptr<PortalBus> bus, Options options);
  ~PortalPlatform() override;

  // Always true: the portal offers the shortcut, and whether the desktop
  // grants it comes later (KeyWatch::lost).
  bool watchKeys(KeyWatch watch) override;
  FrontApplication frontApplication() override;
  void typePaste() override;
  void postToMain(std::function<void()> work) override;
  void run() override;
  // Sends the keys still waiting, closes the sessions, then ends.
  void terminate(int status) override;

 private:
  GlobalShortcuts::Handlers shortcutHandlers();

  GLibMainLoop loop_;
  std::unique_ptr<PortalBus> bus_;
  Options options_;
  FrontWindowReader reader_;
  GlobalShortcuts shortcuts_;
  std::unique_ptr<RemoteDesktopKeyboard> keyboard_;
  KeyWatch keys_;
};

}  // namespace zem::fnkey::portal
