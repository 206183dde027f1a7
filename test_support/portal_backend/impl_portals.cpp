// The backend's side of GlobalShortcuts and RemoteDesktop, and the session
// objects the frontend closes.
#include <cstring>

#include "test_support/portal_backend/backend.h"

namespace zem::test::portal {

namespace {

const char* kInterfaces = R"xml(<node>
<interface name="org.freedesktop.impl.portal.GlobalShortcuts">
  <method name="CreateSession"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.impl.portal.RemoteDesktop">
  <method name="CreateSession"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="SelectDevices"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="Start"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <property name="AvailableDeviceTypes" type="u" access="read"/>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.impl.portal.Session">
  <method name="Close"/>
  <signal name="Closed"/>
  <property name="version" type="u" access="read"/>
</interface>
</node>)xml";

GDBusNodeInfo* nodeInfo() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
  return info;
}

GVariant* emptyResults() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// A session's shortcuts as the portal lists them.
GVariant* listOf(const Shortcuts& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& [id, shortcut] : shortcuts) {
    GVariantBuilder entry;
    g_variant_builder_init(&entry, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&entry, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
    g_variant_builder_add(&entry, "{sv}", "trigger_description", g_variant_new_string(shortcut.trigger.c_str()));
    g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &entry);
  }
  return g_variant_builder_end(&list);
}

GVariant* resultsListing(const Shortcuts& shortcuts) {
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "shortcuts", listOf(shortcuts));
  return g_variant_builder_end(&results);
}

// Binds each shortcut of `shortcuts` (a(sa{sv})) that the desktop takes in
// `session`: with its preferred trigger (as a desktop that takes the
// proposal), or with the one its component kept.
void bind(Backend& backend, GVariant* shortcuts, Session& session) {
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &properties)) {
    const gchar* description = "";
    const gchar* trigger = "";
    g_variant_lookup(properties, "description", "&s", &description);
    g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
    // KDE registers no action without a name or a description.
    if (backend.refused.count(id) || !*id || (backend.binding == Binding::kde527 && !*description)) continue;
    Shortcut shortcut{description, trigger};
    if (backend.binding == Binding::kde527) {
      auto [kept, fresh] = backend.components[session.token].try_emplace(id, shortcut);
      if (!fresh) shortcut.trigger = kept->second.trigger;
    }
    session.shortcuts[id] = shortcut;
    say("bound " + session.token + " " + id + " " + shortcut.trigger);
  }
}

void portalCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  Backend& backend = *static_cast<Backend*>(data);
  std::string name = shortName(interface) + "." + method;
  say("call " + name + " " + print(parameters));
  if (std::strcmp(method, "NotifyKeyboardKeysym") == 0 || std::strcmp(method, "NotifyKeyboardKeycode") == 0)
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  if (std::strcmp(method, "CreateSession") == 0) {
    std::string session;
    {
      const gchar* path = nullptr;
      g_variant_get_child(parameters, 1, "&o", &path);
      session = path;
    }
    if (backend.answers[name]) return backend.answer(name, invocation, emptyResults());
    Session& opened = backend.openSession(session, shortName(interface));
    if (opened.interface != "GlobalShortcuts" || backend.binding != Binding::kde527)
      return backend.answer(name, invocation, emptyResults());
    GVariant* options = g_variant_get_child_value(parameters, 3);
    if (GVariant* shortcuts = g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
      bind(backend, shortcuts, opened);
      g_variant_unref(shortcuts);
    }
    g_variant_unref(options);
    return backend.answer(name, invocation, resultsListing(opened.shortcuts));
  }
  if (std::strcmp(method, "BindShortcuts") == 0) {
    const gchar* path = nullptr;
    g_variant_get_child(parameters, 1, "&o", &path);
    auto session = backend.sessions.find(path);
    if (session == backend.sessions.end()) return backend.answer(name, invocation, emptyResults());
    if (backend.binding == Binding::documented) {
      GVariant* shortcuts = g_variant_get_child_value(parameters, 2);
      bind(backend, shortcuts, session->second);
      g_variant_unref(shortcuts);
    }
    return backend.answer(name, invocation, resultsListing(session->second.shortcuts));
  }
  if (std::strcmp(method, "Start") == 0) {
    // The keyboard the client selected, and the token the test scripted:
    // the 1.16 frontend passes Start's results to the client unchanged.
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(1));
    if (!backend.restoreToken.empty())
      g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(backend.restoreToken.c_str()));
    return backend.answer(name, invocation, g_variant_builder_end(&results));
  }
  backend.answer(name, invocation, emptyResults());
}

GVariant* portalProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                         gpointer) {
  // Every device type; version 1 of each interface.
  if (std::strcmp(property, "AvailableDeviceTypes") == 0) return g_variant_new_uint32(7);
  return g_variant_new_uint32(1);
}

void sessionCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
  Backend& backend = *static_cast<Backend*>(data);
  say(std::string("call Session.") + method + " " + path);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  backend.closeSession(path, false);
}

const GDBusInterfaceVTable kPortalTable = {portalCall, portalProperty, nullptr, {}};
const GDBusInterfaceVTable kSessionTable = {sessionCall, portalProperty, nullptr, {}};

}  // namespace

void Backend::answer(const std::string& method, GDBusMethodInvocation* invocation, GVariant* results) {
  g_variant_ref_sink(results);
  if (holding.count(method)) {
    held.push_back({method, invocation, results});
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", answers[method], results));
  g_variant_unref(results);
}

void Backend::release(const std::string& method) {
  holding.erase(method);
  std::vector<Held> waiting;
  waiting.swap(held);
  for (Held& one : waiting) {
    if (one.method == method) {
      g_dbus_method_invocation_return_value(one.invocation, g_variant_new("(u@a{sv})", answers[method], one.results));
      g_variant_unref(one.results);
    } else {
      held.push_back(one);
    }
  }
}

Session& Backend::openSession(const std::string& path, const std::string& interface) {
  Session& session = sessions[path];
  session.interface = interface;
  session.token = path.substr(path.rfind('/') + 1);
  session.registration = g_dbus_connection_register_object(connection, path.c_str(), nodeInfo()->interfaces[2],
                                                           &kSessionTable, this, nullptr, nullptr);
  return session;
}

void Backend::closeSession(const std::string& path, bool emitClosed) {
  auto found = sessions.find(path);
  if (found == sessions.end()) return;
  if (emitClosed)
    g_dbus_connection_emit_signal(connection, nullptr, path.c_str(), kSessionImpl, "Closed", nullptr, nullptr);
  g_dbus_connection_unregister_object(connection, found->second.registration);
  sessions.erase(found);
}

void exportPortals(Backend& backend) {
  for (int i = 0; i < 2; ++i)
    g_dbus_connection_register_object(backend.connection, kBackendPath, nodeInfo()->interfaces[i], &kPortalTable,
                                      &backend, nullptr, nullptr);
}

void emitShortcut(Backend& backend, const char* member, const std::string& id) {
  auto timestamp = static_cast<guint64>(g_get_monotonic_time() / 1000);
  for (const auto& [path, session] : backend.sessions) {
    if (session.interface != "GlobalShortcuts") continue;
    if (backend.binding == Binding::kde527 && !session.shortcuts.count(id)) continue;
    g_dbus_connection_emit_signal(backend.connection, nullptr, kBackendPath, kShortcutsImpl, member,
                                  g_variant_new("(ost@a{sv})", path.c_str(), id.c_str(), timestamp, emptyResults()),
                                  nullptr);
  }
  g_dbus_connection_flush_sync(backend.connection, nullptr, nullptr);
}

void emitShortcutsChanged(Backend& backend, const std::string& id, const std::string& trigger) {
  for (auto& [path, session] : backend.sessions) {
    auto shortcut = session.shortcuts.find(id);
    if (shortcut == session.shortcuts.end()) continue;
    shortcut->second.trigger = trigger;
    if (backend.binding == Binding::kde527) backend.components[session.token][id] = shortcut->second;
    g_dbus_connection_emit_signal(backend.connection, nullptr, kBackendPath, kShortcutsImpl, "ShortcutsChanged",
                                  g_variant_new("(o@a(sa{sv}))", path.c_str(), listOf({{id, shortcut->second}})),
                                  nullptr);
  }
  g_dbus_connection_flush_sync(backend.connection, nullptr, nullptr);
}

}  // namespace zem::test::portal
