#include "common/atspi/accessibility_bus.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <mutex>

namespace zem::atspi {

namespace {

enum class Library { untried, connected, failed };
Library library = Library::untried;
DBusConnection* libraryBus = nullptr;  // the accessibility bus, as libatspi holds it

// The session bus, kept: connecting again for every question would cost a
// handshake each. Its loss ends nothing but the answer.
GDBusConnection* sessionBus() {
  static GDBusConnection* session = nullptr;
  if (session && g_dbus_connection_is_closed(session)) g_clear_object(&session);
  if (!session) {
    GError* error = nullptr;
    session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (session) g_dbus_connection_set_exit_on_close(session, FALSE);
  }
  return session;
}

bool sessionEnabled(int timeoutMs) {
  GDBusConnection* session = sessionBus();
  if (!session) return false;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool enabled = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return enabled;
}

}  // namespace

void quietGLib() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    g_log_set_writer_func([](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
                          nullptr, nullptr);
  });
}

bool start(int callTimeoutMs) {
  quietGLib();
  if (!sessionEnabled(callTimeoutMs)) return false;
  if (library == Library::untried) {
    library = atspi_init() == 0 ? Library::connected : Library::failed;
    if (library == Library::connected) {
      libraryBus = dbus_connection_ref(atspi_get_a11y_bus());
      atspi_set_timeout(callTimeoutMs, callTimeoutMs);
    }
  }
  return connected();
}

bool connected() { return library == Library::connected && dbus_connection_get_is_connected(libraryBus); }

int busDescriptor() {
  int descriptor = -1;
  if (!connected() || !dbus_connection_get_unix_fd(libraryBus, &descriptor)) return -1;
  return descriptor;
}

}  // namespace zem::atspi
