#include "tpm/user_verification.h"

#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace zem::passkeys::tpm {

namespace {

constexpr const char* kAuthority = "org.freedesktop.PolicyKit1";
constexpr int kQuickTimeoutMs = 10000;
constexpr guint32 kAllowUserInteraction = 1;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// A private connection, closed when it goes. Its main context is one of
// its own, made current on this thread while it lives: GDBus hands what it
// dispatches (the closed signal, with a reference to the connection) to
// that context, and nobody runs the process's default one (measured: 43 KB
// left behind per request with it). Draining ours at the end lets it all
// go.
class Bus {
 public:
  Bus() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~Bus() {
    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    connection.reset();
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  Connection connection;
  std::string error;

 private:
  GMainContext* context_;
};

void connect(Bus& bus, const std::string& address) {
  GError* raw = nullptr;
  bus.connection.reset(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  Error error(raw);
  if (!bus.connection) bus.error = error ? error->message : "no connection";
}

// When this process started, in clock ticks since boot, as polkit tells a
// process from a later one with the same ID: field 22 of its stat line,
// counted after the command name's closing parenthesis.
guint64 startTime() {
  std::ifstream file("/proc/self/stat");
  std::string line;
  std::getline(file, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  guint64 value = 0;
  fields >> value;
  return value;
}

GVariant* subject() {
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&details, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(getpid())));
  g_variant_builder_add(&details, "{sv}", "start-time", g_variant_new_uint64(startTime()));
  g_variant_builder_add(&details, "{sv}", "uid", g_variant_new_int32(static_cast<gint32>(getuid())));
  return g_variant_new("(sa{sv})", "unix-process", &details);
}

struct Answer {
  bool authorized = false, challenge = false, dismissed = false;
  std::optional<std::string> error;
};

Answer checkAuthorization(Bus& bus, const std::string& relyingParty, guint32 flags, int timeoutMs) {
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&details, "{ss}", "rp", relyingParty.c_str());
  GError* raw = nullptr;
  Variant reply(g_dbus_connection_call_sync(
      bus.connection.get(), kAuthority, "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.PolicyKit1.Authority",
      "CheckAuthorization", g_variant_new("(@(sa{sv})sa{ss}us)", subject(), kVerifyAction, &details, flags, ""),
      G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &raw));
  Error error(raw);
  Answer answer;
  if (!reply) {
    if (error) g_dbus_error_strip_remote_error(error.get());
    answer.error = error ? error->message : "no answer";
    return answer;
  }
  gboolean authorized = FALSE, challenge = FALSE;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "((bba{ss}))", &authorized, &challenge, &iter);
  const gchar *key = nullptr, *value = nullptr;
  while (g_variant_iter_next(iter, "{&s&s}", &key, &value)) {
    if (g_strcmp0(key, "polkit.dismissed") == 0 && value && *value) answer.dismissed = true;
  }
  g_variant_iter_free(iter);
  answer.authorized = authorized;
  answer.challenge = challenge;
  return answer;
}

bool call(Bus& bus, const char* method, GVariant* parameters, const char* replyType, Variant& reply) {
  reply.reset(g_dbus_connection_call_sync(bus.connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE(replyType),
                                          G_DBUS_CALL_FLAGS_NONE, kQuickTimeoutMs, nullptr, nullptr));
  return reply != nullptr;
}

}  // namespace

Verification verifyUser(const std::string& busAddress, const std::string& relyingParty) {
  Bus bus;
  connect(bus, busAddress);
  if (!bus.connection) return {Verdict::failed, bus.error};
  // Without interaction first: an authorization given now was given
  // without anyone being asked, and earns neither presence nor
  // verification.
  Answer quiet = checkAuthorization(bus, relyingParty, 0, kQuickTimeoutMs);
  if (quiet.error) return {Verdict::failed, *quiet.error};
  if (quiet.authorized) return {Verdict::granted, ""};
  if (!quiet.challenge) return {Verdict::refused, ""};
  // The agent's dialog stays up as long as the user takes.
  Answer asked = checkAuthorization(bus, relyingParty, kAllowUserInteraction, G_MAXINT);
  if (asked.error) return {Verdict::failed, *asked.error};
  if (asked.authorized) return {Verdict::verified, ""};
  if (asked.dismissed) return {Verdict::dismissed, ""};
  if (asked.challenge) return {Verdict::noAgent, ""};
  return {Verdict::refused, ""};
}

bool authorityPresent(const std::string& busAddress) {
  Bus bus;
  connect(bus, busAddress);
  if (!bus.connection) return false;
  Variant reply;
  if (call(bus, "NameHasOwner", g_variant_new("(s)", kAuthority), "(b)", reply)) {
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    if (owned) return true;
  }
  if (!call(bus, "ListActivatableNames", nullptr, "(as)", reply)) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(as)", &iter);
  bool found = false;
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) found = found || g_strcmp0(name, kAuthority) == 0;
  g_variant_iter_free(iter);
  return found;
}

}  // namespace zem::passkeys::tpm
