#include "portal/portal_bus.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace zem::fnkey::portal {

namespace {

// Closures handed to GLib as user data, deleted by GLib when done with.
template <typename F>
gpointer hold(F function) {
  return new F(std::move(function));
}
template <typename F>
void release(gpointer data) {
  delete static_cast<F*>(data);
}

std::string sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  // Where systemd's user bus and dbus-user-session put it.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  std::string path = std::string(runtime) + "/bus";
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
  gchar* escaped = g_dbus_address_escape_value(path.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

// Property `name` of `interface` on the portal's object, or null.
GVariant* portalProperty(GDBusConnection* connection, const char* interface, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(connection, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, PortalBus::kProbeTimeoutMs, nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

}  // namespace

GVariant* text(const std::string& value) { return g_variant_new_string(value.c_str()); }

std::unique_ptr<PortalBus> PortalBus::connect() {
  std::string address = sessionBusAddress();
  if (address.empty()) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!connection) return nullptr;
  return std::unique_ptr<PortalBus>(new PortalBus(connection));
}

PortalBus::PortalBus(GDBusConnection* connection) : connection_(connection) {
  // ":1.42" is "1_42" in the portal's request and session paths.
  sender_ = g_dbus_connection_get_unique_name(connection_) + 1;
  std::replace(sender_.begin(), sender_.end(), '.', '_');
}

PortalBus::~PortalBus() {
  if (watch_) g_bus_unwatch_name(watch_);
  g_object_unref(connection_);
}

bool PortalBus::registerApplication(const std::string& applicationId) {
  if (applicationId.empty()) return true;
  // A portal without the registry answers with an error; so does one that
  // takes the id for invalid. Either way the portal knows us as before.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, kPortalName, kPortalPath, "org.freedesktop.host.portal.Registry", "Register",
      g_variant_new("(s@a{sv})", applicationId.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error);
  if (reply) g_variant_unref(reply);
  bool answered = !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  if (error) g_error_free(error);
  return answered;
}

PortalOffer PortalBus::offers() {
  PortalOffer offers;
  GVariant* version = portalProperty(connection_, kShortcutsInterface, "version");
  // Without global shortcuts the keyboard is of no use, and a portal that
  // did not answer is not waited for twice.
  if (!version) return offers;
  offers.shortcuts = true;
  g_variant_unref(version);
  if (GVariant* types = portalProperty(connection_, kRemoteDesktopInterface, "AvailableDeviceTypes")) {
    // Bit 1 is the keyboard.
    offers.keyboard = g_variant_is_of_type(types, G_VARIANT_TYPE_UINT32) && (g_variant_get_uint32(types) & 1);
    g_variant_unref(types);
  }
  return offers;
}

std::string PortalBus::nextToken() { return "zem_fnkey_" + std::to_string(++tokens_); }

std::string PortalBus::requestPath(const std::string& token) const {
  return std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
}

std::string PortalBus::sessionPath(const std::string& token) const {
  return std::string(kPortalPath) + "/session/" + sender_ + "/" + token;
}

namespace {

// One request in flight: its Response subscription, and the answer's
// recipient, called once.
struct Pending {
  GDBusConnection* connection;
  PortalBus::Response done;
  unsigned subscription = 0;
  unsigned extraSubscription = 0;  // a path other than the one expected

  void finish(std::uint32_t code, GVariant* results) {
    if (!done) return;
    if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
    if (extraSubscription) g_dbus_connection_signal_unsubscribe(connection, extraSubscription);
    subscription = extraSubscription = 0;
    PortalBus::Response answer = std::move(done);
    done = nullptr;
    answer(code, results);
  }
};

// Responses and replies share the Pending; the last of them frees it.
using SharedPending = std::shared_ptr<Pending>;

unsigned subscribeResponse(GDBusConnection* connection, const std::string& path, const SharedPending& pending) {
  return g_dbus_connection_signal_subscribe(
      connection, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        SharedPending pending = *static_cast<SharedPending*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
          return pending->finish(kResponseOther, nullptr);
        guint32 code = 0;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        pending->finish(code, results);
        g_variant_unref(results);
      },
      hold(pending), release<SharedPending>);
}

}  // namespace

void PortalBus::request(const char* interface, const char* method, GVariant* parameters, const std::string& token,
                        Response done) {
  auto pending = std::make_shared<Pending>(Pending{connection_, std::move(done)});
  // Subscribed before the call, so that no answer can come first.
  std::string expected = requestPath(token);
  pending->subscription = subscribeResponse(connection_, expected, pending);
  struct Call {
    SharedPending pending;
    std::string expected;
  };
  g_dbus_connection_call(
      connection_, kPortalName, kPortalPath, interface, method, parameters, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return call->pending->finish(kResponseOther, nullptr);
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        // Portals older than handle tokens choose the path themselves.
        if (call->pending->done && call->expected != handle)
          call->pending->extraSubscription = subscribeResponse(G_DBUS_CONNECTION(source), handle, call->pending);
        g_variant_unref(reply);
      },
      new Call{pending, expected});
}

void PortalBus::call(const char* path, const char* interface, const char* method, GVariant* parameters,
                     std::function<void(bool)> done) {
  using Done = std::function<void(bool)>;
  g_dbus_connection_call(
      connection_, kPortalName, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) g_variant_unref(reply);
        if (*done) (*done)(reply != nullptr);
      },
      new Done(std::move(done)));
}

void PortalBus::subscribe(const char* interface, const char* member, const std::string& path,
                          std::function<void(GVariant*)> handler) {
  using Handler = std::function<void(GVariant*)>;
  g_dbus_connection_signal_subscribe(
      connection_, kPortalName, interface, member, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) { (*static_cast<Handler*>(data))(parameters); },
      hold(std::move(handler)), release<Handler>);
}

std::string PortalBus::createSession(const char* interface, std::string sessionToken,
                                     std::vector<std::pair<const char*, GVariant*>> extra, std::function<void()> closed,
                                     Response done) {
  std::string handle = nextToken();
  if (sessionToken.empty()) sessionToken = nextToken();
  std::string session = sessionPath(sessionToken);
  subscribe(kSessionInterface, "Closed", session, [closed = std::move(closed)](GVariant*) { closed(); });
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", text(handle));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", text(sessionToken));
  for (auto [name, value] : extra) g_variant_builder_add(&options, "{sv}", name, value);
  request(interface, "CreateSession", g_variant_new("(a{sv})", &options), handle, std::move(done));
  return session;
}

void PortalBus::closeSession(const std::string& path) {
  call(path.c_str(), kSessionInterface, "Close", nullptr, nullptr);
}

void PortalBus::watch(std::function<void()> gone) {
  using Gone = std::function<void()>;
  watch_ = g_bus_watch_name_on_connection(
      connection_, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) {
        Gone& gone = *static_cast<Gone*>(data);
        if (!gone) return;
        Gone once = std::move(gone);
        gone = nullptr;
        once();
      },
      hold(std::move(gone)), release<Gone>);
}

void PortalBus::flush() { g_dbus_connection_flush_sync(connection_, nullptr, nullptr); }

}  // namespace zem::fnkey::portal
