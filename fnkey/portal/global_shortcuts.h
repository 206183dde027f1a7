// Push-to-talk through the GlobalShortcuts portal: one session holding one
// shortcut, whose trigger the desktop (and the user, in its settings)
// decides; the program only proposes one.
#pragma once

#include <functional>
#include <string>

#include "portal/portal_bus.h"

namespace zem::fnkey::portal {

inline constexpr const char* kShortcutId = "push-to-talk";
inline constexpr const char* kShortcutDescription = "Push to talk: hold to speak";
// The session's token, the same at every start: KDE keeps a session's
// shortcuts, and the triggers the user gave them, in a component named
// after the application and this token.
inline constexpr const char* kSessionToken = "zembra_push_to_talk";

class GlobalShortcuts {
 public:
  struct Handlers {
    std::function<void()> pressed;   // Activated
    std::function<void()> released;  // Deactivated, or the trigger changed while held
    std::function<void()> lost;      // refused, cancelled, closed, or the portal went away; once
    std::function<void()> settled;   // the binding was answered, either way; once
  };
  // Nothing is asked until start().
  GlobalShortcuts(PortalBus& bus, std::string preferredTrigger, Handlers handlers);
  // Creates the session with the shortcut (KDE Plasma 5.27 binds only
  // those), then binds it unless the session already holds it (where the
  // desktop may ask the user); a binding that ends without it is lost.
  // Call once the main loop is about to run or runs.
  void start();
  // Closes the session, if one is open; not waited for.
  void close();
  // The portal's name has no owner any more.
  void portalGone();

 private:
  void bind();
  void lose();
  void settle();

  PortalBus& bus_;
  std::string preferredTrigger_;
  Handlers handlers_;
  std::string session_;  // its path, once created
  bool open_ = false, lost_ = false, held_ = false;
};

}  // namespace zem::fnkey::portal
