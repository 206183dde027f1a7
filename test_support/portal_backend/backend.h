// A portal backend for tests: the desktop's side of the GlobalShortcuts and
// RemoteDesktop portals, behind the real xdg-desktop-portal frontend. It
// records every call it gets, answers as the test scripts it, and emits the
// shortcut signals when told to; beside that it watches, as a bus monitor,
// every call that clients make to the frontend.
#pragma once

#include <gio/gio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zem::test::portal {

inline constexpr const char* kBackendPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kShortcutsImpl = "org.freedesktop.impl.portal.GlobalShortcuts";
inline constexpr const char* kRemoteDesktopImpl = "org.freedesktop.impl.portal.RemoteDesktop";
inline constexpr const char* kSessionImpl = "org.freedesktop.impl.portal.Session";

// Writes one whole line on standard output, from any thread.
void say(const std::string& line);
// "org.freedesktop.impl.portal.GlobalShortcuts" is "GlobalShortcuts".
std::string shortName(const char* interface);
std::string print(GVariant* value);

struct Shortcut {
  std::string description;
  std::string trigger;
};
using Shortcuts = std::map<std::string, Shortcut>;  // by id

struct Session {
  std::string interface;  // short name of the portal that made it
  std::string token;      // the last part of its path, which the client chose
  unsigned registration = 0;
  Shortcuts shortcuts;  // bound in it
};

// How GlobalShortcuts binds. `documented`: BindShortcuts binds the list it
// is given. `kde527`: as KDE Plasma 5.27 does, CreateSession registers the
// shortcuts of its "shortcuts" option, under a component named after the
// session's token that keeps each trigger across sessions, and
// BindShortcuts ignores its list and answers the session's own; the
// signals go only to sessions holding the shortcut.
enum class Binding { documented, kde527 };

struct Backend {
  GDBusConnection* connection = nullptr;
  // "GlobalShortcuts.BindShortcuts" → response code; 0 when not listed.
  std::map<std::string, std::uint32_t> answers;
  // Methods whose invocations wait for "release", and those waiting.
  std::set<std::string> holding;
  struct Held {
    std::string method;
    GDBusMethodInvocation* invocation;
    GVariant* results;  // owned
  };
  std::vector<Held> held;
  // The restore token that Start gives, if any.
  std::string restoreToken;
  std::map<std::string, Session> sessions;  // by path
  Binding binding = Binding::documented;
  // Shortcut ids the desktop registers in no session.
  std::set<std::string> refused;
  // The kde527 binding's components: shortcuts by session token.
  std::map<std::string, Shortcuts> components;

  // Answers `invocation` of `method` with the scripted code and `results`
  // (floating or owned; taken over), now or once released.
  void answer(const std::string& method, GDBusMethodInvocation* invocation, GVariant* results);
  void release(const std::string& method);
  Session& openSession(const std::string& path, const std::string& interface);
  void closeSession(const std::string& path, bool emitClosed);
};

// Exports both portals' objects on `backend.connection`.
void exportPortals(Backend& backend);
// Emits a GlobalShortcuts signal about `id` for every open session of that
// portal, whether it bound `id` or not; with the kde527 binding only for
// those that hold it.
void emitShortcut(Backend& backend, const char* member, const std::string& id);
// The trigger of `id` changed, as the user would change it in the desktop's
// settings.
void emitShortcutsChanged(Backend& backend, const std::string& id, const std::string& trigger);

// A second connection to the bus at `address`, turned into a monitor of
// the calls that clients make to the portal's frontend: "client ..." lines.
bool monitorClients(const char* address);

}  // namespace zem::test::portal
