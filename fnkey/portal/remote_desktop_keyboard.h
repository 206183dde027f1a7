// Keystrokes through the RemoteDesktop portal: a session with a keyboard
// device, started at once so that the desktop's consent comes when the
// program starts, and kept (restore token, persisted until revoked) so
// that it comes once.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "portal/portal_bus.h"
#include "portal/restore_token_store.h"

namespace zem::fnkey::portal {

class RemoteDesktopKeyboard {
 public:
  RemoteDesktopKeyboard(PortalBus& bus, RestoreTokenStore tokens);
  // Creates the session, selects the keyboard and starts it (where the
  // desktop may ask the user).
  void start();
  struct Key {
    std::uint32_t keysym;
    bool down;  // pressed, else released
  };
  // Presses and releases keys, in this order. Keys are sent one at a time,
  // each once the portal has taken the one before, so that they reach the
  // desktop in order. False, with nothing sent, before the desktop has
  // granted the keyboard or after the session ended.
  bool send(const std::vector<Key>& keys);
  // Keys not yet sent to the portal.
  std::size_t waiting() const { return waiting_.size(); }
  // Keys not yet taken by the portal, sent or not.
  bool busy() const { return sending_ || !waiting_.empty(); }
  // Closes the session, if one is open; not waited for.
  void close();
  // The portal's name has no owner any more: its session went with it.
  void portalGone();

 private:
  void selectDevices();
  void startSession();
  void sendNext();

  PortalBus& bus_;
  RestoreTokenStore tokens_;
  std::string session_;
  bool open_ = false, granted_ = false, sending_ = false;
  std::deque<Key> waiting_;
};

}  // namespace zem::fnkey::portal
