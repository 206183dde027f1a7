// Asks the GlobalShortcuts portal on the session bus a fixed series of
// questions and prints what each answer lists, so that two desktops' ways
// of binding can be compared line for line:
//   1. a session created with no shortcuts, then bound a list;
//   2. a session created with a list (one shortcut without a
//      description), then bound another;
//   3. that session closed, and one created again under its token with
//      another trigger for the same shortcut.
// Each answer is a line "<question> -> <response code> <listed>", where
// <listed> is the session's shortcuts as "id:trigger", sorted, or "none"
// when the answer has no list.
//
//   shortcuts_probe
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

GDBusConnection* bus;
std::string sender;
int tokens = 0;

struct Shortcut {
  const char* id;
  const char* description;
  const char* trigger;
};

GVariant* listOf(const std::vector<Shortcut>& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const Shortcut& shortcut : shortcuts) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut.description));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(shortcut.trigger));
    g_variant_builder_add(&list, "(sa{sv})", shortcut.id, &properties);
  }
  return g_variant_builder_end(&list);
}

std::string listed(GVariant* results) {
  GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!shortcuts) return "none";
  std::vector<std::string> entries;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &properties)) {
    const gchar* trigger = "";
    g_variant_lookup(properties, "trigger_description", "&s", &trigger);
    entries.push_back(std::string(id) + ":" + trigger);
  }
  g_variant_unref(shortcuts);
  std::sort(entries.begin(), entries.end());
  std::string text = "[";
  for (const std::string& entry : entries) text += (text.size() > 1 ? " " : "") + entry;
  return text + "]";
}

// Calls `method` with the parameters in `head` (a tuple, or none), then
// `options` (to which the handle token is added), and waits for its
// Response: "<code> <listed>".
std::string request(const char* method, GVariant* head, GVariantBuilder* options) {
  std::string token = "probe_request_" + std::to_string(++tokens);
  std::string path = std::string(kPath) + "/request/" + sender + "/" + token;
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  struct Answer {
    bool done = false;
    std::string text;
  } answer;
  unsigned subscription = g_dbus_connection_signal_subscribe(
      bus, kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        auto& answer = *static_cast<Answer*>(data);
        guint32 code = 0;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        answer.text = std::to_string(code) + " " + listed(results);
        answer.done = true;
        g_variant_unref(results);
      },
      &answer, nullptr);
  GVariantBuilder parameters;
  g_variant_builder_init(&parameters, G_VARIANT_TYPE_TUPLE);
  if (head) {
    GVariantIter iter;
    g_variant_iter_init(&iter, head);
    while (GVariant* child = g_variant_iter_next_value(&iter)) {
      g_variant_builder_add_value(&parameters, child);
      g_variant_unref(child);
    }
    g_variant_unref(g_variant_ref_sink(head));
  }
  g_variant_builder_add_value(&parameters, g_variant_builder_end(options));
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kPortal, kPath, kShortcuts, method, g_variant_builder_end(&parameters),
                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    answer.text = std::string("error ") + error->message;
    g_error_free(error);
    answer.done = true;
  } else {
    g_variant_unref(reply);
  }
  gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!answer.done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  return answer.done ? answer.text : "no answer";
}

std::string create(const std::string& token, const std::vector<Shortcut>* shortcuts) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
  if (shortcuts) g_variant_builder_add(&options, "{sv}", "shortcuts", listOf(*shortcuts));
  return request("CreateSession", nullptr, &options);
}

std::string bind(const std::string& token, const std::vector<Shortcut>& shortcuts) {
  std::string session = std::string(kPath) + "/session/" + sender + "/" + token;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  return request("BindShortcuts", g_variant_new("(o@a(sa{sv})s)", session.c_str(), listOf(shortcuts), ""), &options);
}

void close(const std::string& token) {
  std::string session = std::string(kPath) + "/session/" + sender + "/" + token;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

void say(const std::string& line) { std::printf("%s\n", line.c_str()); }

}  // namespace

int main() {
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  sender = g_dbus_connection_get_unique_name(bus) + 1;
  std::replace(sender.begin(), sender.end(), '.', '_');

  say("create probe_a [] -> " + create("probe_a", nullptr));
  say("bind probe_a [one:F5] -> " + bind("probe_a", {{"one", "First", "F5"}}));
  const std::vector<Shortcut> two = {{"two", "Second", "F6"}, {"blank", "", "F7"}};
  say("create probe_b [two:F6 blank:F7] -> " + create("probe_b", &two));
  say("bind probe_b [three:F8] -> " + bind("probe_b", {{"three", "Third", "F8"}}));
  close("probe_b");
  const std::vector<Shortcut> again = {{"two", "Second", "F10"}};
  say("create probe_b again [two:F10] -> " + create("probe_b", &again));
  close("probe_a");
  close("probe_b");
  g_object_unref(bus);
  return 0;
}
