#include "portal/global_shortcuts.h"

#include <gio/gio.h>

#include <utility>

namespace zem::fnkey::portal {

namespace {

// The first two parameters of Activated and Deactivated: whose session,
// which shortcut.
bool isOurs(GVariant* parameters, const std::string& session) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return false;
  const gchar* path = nullptr;
  const gchar* id = nullptr;
  g_variant_get_child(parameters, 0, "&o", &path);
  g_variant_get_child(parameters, 1, "&s", &id);
  return session == path && g_strcmp0(id, kShortcutId) == 0;
}

// The one shortcut, as the portal takes a list of them.
GVariant* shortcutList(const std::string& preferredTrigger) {
  GVariantBuilder shortcut;
  g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string(kShortcutDescription));
  if (!preferredTrigger.empty()) g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", text(preferredTrigger));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &shortcut);
  return g_variant_builder_end(&shortcuts);
}

// Whether a Response's results list the shortcut among the session's.
bool listsShortcut(GVariant* results) {
  if (!results) return false;
  GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!shortcuts) return false;
  bool found = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  while (!found && g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    found = g_strcmp0(id, kShortcutId) == 0;
    g_variant_unref(properties);
  }
  g_variant_unref(shortcuts);
  return found;
}

}  // namespace

GlobalShortcuts::GlobalShortcuts(PortalBus& bus, std::string preferredTrigger, Handlers handlers)
    : bus_(bus), preferredTrigger_(std::move(preferredTrigger)), handlers_(std::move(handlers)) {}

void GlobalShortcuts::start() {
  // Subscribed before anything is asked, so that no signal is missed.
  bus_.subscribe(kShortcutsInterface, "Activated", kPortalPath, [this](GVariant* parameters) {
    if (open_ && isOurs(parameters, session_)) {
      held_ = true;
      handlers_.pressed();
    }
  });
  bus_.subscribe(kShortcutsInterface, "Deactivated", kPortalPath, [this](GVariant* parameters) {
    // An up follows a down: one already written for a change of trigger,
    // or with no down before it, is not written again.
    if (open_ && held_ && isOurs(parameters, session_)) {
      held_ = false;
      handlers_.released();
    }
  });
  bus_.subscribe(kShortcutsInterface, "ShortcutsChanged", kPortalPath, [this](GVariant* parameters) {
    if (!open_ || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const gchar* path = nullptr;
    GVariant* shortcuts = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &path, &shortcuts);
    if (session_ == path) {
      // The key held may not be the trigger any more, and its release may
      // never be reported.
      if (held_) {
        held_ = false;
        handlers_.released();
      }
    }
    g_variant_unref(shortcuts);
  });
  // A session closed by the desktop ends as one the portal took along.
  session_ = bus_.createSession(
      kShortcutsInterface, kSessionToken, {{"shortcuts", shortcutList(preferredTrigger_)}}, [this] { portalGone(); },
      [this](std::uint32_t code, GVariant* results) {
        if (code != kResponseSuccess) return lose();
        open_ = true;
        // KDE Plasma 5.27 binds here and answers BindShortcuts with the
        // session's list, ignoring the one given; it would also open its
        // shortcut settings at every start.
        if (listsShortcut(results)) return settle();
        bind();
      });
}

void GlobalShortcuts::bind() {
  std::string handle = bus_.nextToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", text(handle));
  bus_.request(kShortcutsInterface, "BindShortcuts",
               g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), shortcutList(preferredTrigger_), "", &options),
               handle, [this](std::uint32_t code, GVariant* results) {
                 // The trigger the desktop chose is its own to show; the
                 // shortcut's id is what its signals carry. A success
                 // without the shortcut bound none.
                 if (code != kResponseSuccess || !listsShortcut(results)) lose();
                 settle();
               });
}

void GlobalShortcuts::settle() {
  if (auto settled = std::exchange(handlers_.settled, nullptr)) settled();
}

void GlobalShortcuts::lose() {
  if (lost_) return;
  lost_ = true;
  // A key held when the session ends is never reported released.
  if (held_) {
    held_ = false;
    handlers_.released();
  }
  handlers_.lost();
  // A session whose shortcut was refused is of no more use.
  close();
  // Whatever the binding's state, nothing more is waited for.
  settle();
}

void GlobalShortcuts::portalGone() {
  // Its sessions went with it; nothing is asked of a portal that may be
  // started again on demand.
  open_ = false;
  lose();
}

void GlobalShortcuts::close() {
  if (!open_) return;
  open_ = false;
  bus_.closeSession(session_);
}

}  // namespace zem::fnkey::portal
