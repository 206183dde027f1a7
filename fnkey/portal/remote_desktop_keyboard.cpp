#include "portal/remote_desktop_keyboard.h"

#include <gio/gio.h>

namespace zem::fnkey::portal {

namespace {

// Device types and persist modes of the RemoteDesktop portal.
constexpr std::uint32_t kKeyboardDevice = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;

}  // namespace

RemoteDesktopKeyboard::RemoteDesktopKeyboard(PortalBus& bus, RestoreTokenStore tokens)
    : bus_(bus), tokens_(std::move(tokens)) {}

void RemoteDesktopKeyboard::start() {
  // A session closed by the desktop ends as one the portal took along.
  session_ = bus_.createSession(
      kRemoteDesktopInterface, {}, {}, [this] { portalGone(); },
      [this](std::uint32_t code, GVariant*) {
        if (code != kResponseSuccess) return;
        open_ = true;
        selectDevices();
      });
}

void RemoteDesktopKeyboard::selectDevices() {
  std::string handle = bus_.nextToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", text(handle));
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
  // Portals before version 2 of the interface ignore these two.
  g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
  if (std::optional<std::string> token = tokens_.load())
    g_variant_builder_add(&options, "{sv}", "restore_token", text(*token));
  bus_.request(kRemoteDesktopInterface, "SelectDevices", g_variant_new("(oa{sv})", session_.c_str(), &options), handle,
               [this](std::uint32_t code, GVariant*) {
                 if (code == kResponseSuccess && open_) startSession();
               });
}

void RemoteDesktopKeyboard::startSession() {
  std::string handle = bus_.nextToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", text(handle));
  // No window of ours to put the desktop's question over.
  bus_.request(kRemoteDesktopInterface, "Start", g_variant_new("(osa{sv})", session_.c_str(), "", &options), handle,
               [this](std::uint32_t code, GVariant* results) {
                 // A token is good for one start: the one used is spent
                 // whatever the answer, and a new one comes with a grant
                 // the user let persist.
                 const gchar* token = nullptr;
                 if (code == kResponseSuccess && g_variant_lookup(results, "restore_token", "&s", &token)) {
                   tokens_.save(token);
                 } else {
                   tokens_.forget();
                 }
                 guint32 devices = 0;
                 if (code == kResponseSuccess) g_variant_lookup(results, "devices", "u", &devices);
                 granted_ = open_ && (devices & kKeyboardDevice);
               });
}

bool RemoteDesktopKeyboard::send(const std::vector<Key>& keys) {
  if (!granted_) return false;
  waiting_.insert(waiting_.end(), keys.begin(), keys.end());
  if (!sending_) sendNext();
  return true;
}

void RemoteDesktopKeyboard::sendNext() {
  if (waiting_.empty() || !granted_) {
    sending_ = false;
    return;
  }
  sending_ = true;
  Key next = waiting_.front();
  waiting_.pop_front();
  // The portal hands each call to the desktop on a thread of its own:
  // calls sent together may reach it in any order.
  bus_.call(kPortalPath, kRemoteDesktopInterface, "NotifyKeyboardKeysym",
            g_variant_new("(o@a{sv}iu)", session_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                          static_cast<gint32>(next.keysym), next.down ? 1u : 0u),
            [this](bool) { sendNext(); });
}

void RemoteDesktopKeyboard::portalGone() {
  open_ = granted_ = false;
  waiting_.clear();
}

void RemoteDesktopKeyboard::close() {
  granted_ = false;
  waiting_.clear();
  if (!open_) return;
  open_ = false;
  bus_.closeSession(session_);
}

}  // namespace zem::fnkey::portal
