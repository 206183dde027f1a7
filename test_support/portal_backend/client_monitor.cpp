// The calls clients make to the portal's frontend, seen as a bus monitor
// sees them: what the program under test asked for, whatever the frontend
// passes on to the backend (xdg-desktop-portal 1.16 drops options it does
// not know, the restore token among them).
#include "test_support/portal_backend/backend.h"

namespace zem::test::portal {

namespace {

GDBusMessage* seen(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming) return message;
  GDBusMessageType type = g_dbus_message_get_message_type(message);
  // Replies pass: BecomeMonitor's own reply comes through here.
  if (type != G_DBUS_MESSAGE_TYPE_METHOD_CALL && type != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
  if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    const gchar* interface = g_dbus_message_get_interface(message);
    GVariant* body = g_dbus_message_get_body(message);
    say(std::string("client ") + shortName(interface ? interface : "") + "." + g_dbus_message_get_member(message) +
        " " + g_dbus_message_get_path(message) + " " + (body ? print(body) : "()"));
  }
  // A monitor must never answer what it sees.
  g_object_unref(message);
  return nullptr;
}

}  // namespace

bool monitorClients(const char* address) {
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!connection) return false;
  g_dbus_connection_add_filter(connection, seen, nullptr, nullptr);
  const gchar* rules[] = {"type='method_call',destination='org.freedesktop.portal.Desktop'", nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
      g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;  // the connection lives as long as the process
}

}  // namespace zem::test::portal
