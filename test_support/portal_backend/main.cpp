// zem_portal_test_backend: the test backend of the desktop portals.
//
//   zem_portal_test_backend [NAME]
//   zem_portal_test_backend --hung NAME
//
// Owns NAME on the session bus (default
// org.freedesktop.impl.portal.desktop.zemtest), then prints "ready". With
// --hung it plays a service that hangs: it owns NAME and answers no call,
// and does nothing else. Each
// call it gets is a line "call <Interface>.<Method> <parameters>", each
// call a client makes to the frontend "client <Interface>.<Method> <path>
// <parameters>" (GVariant text), each shortcut bound "bound <session
// token> <id> <trigger>". Commands on standard input, each answered
// "ok" once done (the signals sent):
//   answer <Interface>.<Method> <code>   answer with this response code
//                                        (0 granted, 1 cancelled, 2 other)
//   hold <Interface>.<Method>            keep its answers until release
//   release <Interface>.<Method>
//   token [TEXT]                         Start gives this restore token
//   activate ID | deactivate ID          Activated / Deactivated, in every
//                                        GlobalShortcuts session
//   change ID TRIGGER                    ShortcutsChanged
//   binding documented|kde-5.27          how GlobalShortcuts binds (backend.h)
//   refuse ID                            no session gets shortcut ID
//   close-sessions                       closes every session (Closed)
//   reset                                answers granted, none held, no token,
//                                        the documented binding, nothing
//                                        refused, no component kept
//   owner NAME | no-owner NAME           answered once NAME has an owner,
//                                        or has none
// It ends at the end of its input.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "test_support/portal_backend/backend.h"

namespace zem::test::portal {

void say(const std::string& line) {
  std::string whole = line + "\n";
  // One write: lines come from the monitor's thread too.
  if (::write(STDOUT_FILENO, whole.data(), whole.size()) < 0) std::_Exit(1);
}

std::string shortName(const char* interface) {
  std::string name = interface;
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string print(GVariant* value) {
  gchar* text = g_variant_print(value, TRUE);
  std::string copy = text;
  g_free(text);
  return copy;
}

namespace {

Backend backend;

// A wait for a name to have an owner, or none. The watch stays once
// answered: a test asks a few times at most.
struct OwnerWait {
  bool wanted;
  bool answered = false;
};

void ownerSeen(const gchar* name, gpointer data, bool owned) {
  auto* wait = static_cast<OwnerWait*>(data);
  if (wait->answered || owned != wait->wanted) return;
  wait->answered = true;
  say(std::string(owned ? "owner " : "no-owner ") + name);
}

void awaitOwner(const std::string& name, bool wanted) {
  g_bus_watch_name_on_connection(
      backend.connection, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar* name, const gchar*, gpointer data) { ownerSeen(name, data, true); },
      [](GDBusConnection*, const gchar* name, gpointer data) { ownerSeen(name, data, false); }, new OwnerWait{wanted},
      [](gpointer data) { delete static_cast<OwnerWait*>(data); });
}

void command(const std::string& line) {
  std::istringstream words(line);
  std::string verb, first, second;
  words >> verb >> first;
  std::getline(words >> std::ws, second);
  if (verb == "answer") {
    backend.answers[first] = static_cast<std::uint32_t>(std::stoul(second));
  } else if (verb == "hold") {
    backend.holding.insert(first);
  } else if (verb == "release") {
    backend.release(first);
  } else if (verb == "token") {
    backend.restoreToken = first;
  } else if (verb == "activate" || verb == "deactivate") {
    emitShortcut(backend, verb == "activate" ? "Activated" : "Deactivated", first);
  } else if (verb == "change") {
    emitShortcutsChanged(backend, first, second);
  } else if (verb == "binding" && (first == "documented" || first == "kde-5.27")) {
    backend.binding = first == "documented" ? Binding::documented : Binding::kde527;
  } else if (verb == "refuse") {
    backend.refused.insert(first);
  } else if (verb == "reset") {
    backend.answers.clear();
    for (const auto& method : std::set<std::string>(backend.holding)) backend.release(method);
    backend.restoreToken.clear();
    backend.binding = Binding::documented;
    backend.refused.clear();
    backend.components.clear();
  } else if (verb == "close-sessions") {
    std::vector<std::string> paths;
    for (const auto& [path, session] : backend.sessions) paths.push_back(path);
    for (const auto& path : paths) backend.closeSession(path, true);
    g_dbus_connection_flush_sync(backend.connection, nullptr, nullptr);
  } else if (verb == "owner" || verb == "no-owner") {
    return awaitOwner(first, verb == "owner");
  } else {
    return say("unknown " + line);
  }
  say("ok");
}

// Every call to this connection is dropped unanswered: its caller waits
// until its own timeout.
GDBusMessage* dropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  g_object_unref(message);
  return nullptr;
}

gboolean readCommands(GIOChannel* channel, GIOCondition, gpointer loop) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  if (line) {
    std::string text(line, length);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) command(text);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

}  // namespace zem::test::portal

int main(int argc, char** argv) {
  using namespace zem::test::portal;
  bool hung = argc > 2 && std::string(argv[1]) == "--hung";
  const char* name = hung ? argv[2] : argc > 1 ? argv[1] : "org.freedesktop.impl.portal.desktop.zemtest";
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) return 2;
  backend.connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!backend.connection) return 1;
  if (hung) {
    g_dbus_connection_add_filter(backend.connection, dropCalls, nullptr, nullptr);
  } else {
    if (!monitorClients(address)) return 1;
    exportPortals(backend);
  }
  GVariant* owned = g_dbus_connection_call_sync(backend.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name, 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 result = 0;
  if (owned) g_variant_get(owned, "(u)", &result);
  if (owned) g_variant_unref(owned);
  if (result != 1) return 1;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), readCommands, loop);
  say("ready");
  g_main_loop_run(loop);
  return 0;
}
