#include "portal/portal_platform.h"

#include <X11/keysym.h>
#include <glib.h>
#include <unistd.h>

namespace zem::fnkey::portal {

PortalPlatform::PortalPlatform(std::unique_ptr<PortalBus> bus, Options options)
    : bus_(std::move(bus)), options_(std::move(options)), shortcuts_(*bus_, options_.trigger, shortcutHandlers()) {
  if (options_.portalKeyboard) keyboard_ = std::make_unique<RemoteDesktopKeyboard>(*bus_, options_.tokens);
}

GlobalShortcuts::Handlers PortalPlatform::shortcutHandlers() {
  GlobalShortcuts::Handlers handlers;
  handlers.pressed = [this] { keys_.key(Key::triggerDown); };
  handlers.released = [this] { keys_.key(Key::triggerUp); };
  handlers.lost = [this] { keys_.lost(); };
  // The keyboard is asked for once the shortcut is answered: one question
  // of the desktop's at a time.
  handlers.settled = [this] {
    if (keyboard_) keyboard_->start();
  };
  return handlers;
}

PortalPlatform::~PortalPlatform() = default;

bool PortalPlatform::watchKeys(KeyWatch watch) {
  keys_ = std::move(watch);
  bus_->watch([this] {
    if (keyboard_) keyboard_->portalGone();
    shortcuts_.portalGone();
  });
  shortcuts_.start();
  return true;
}

FrontApplication PortalPlatform::frontApplication() {
  std::optional<FrontWindow> front = reader_.read();
  if (!front) return {};
  return {front->application.value_or(""), front->title.value_or("")};
}

void PortalPlatform::typePaste() {
  if (!keyboard_) {
    if (options_.pasteFallback) options_.pasteFallback->typePaste();
    return;
  }
  // Control and V down, then V and Control up, all queued together or not
  // at all, so that no key is ever left down on the desktop.
  const std::vector<RemoteDesktopKeyboard::Key> paste = {
      {XK_Control_L, true}, {XK_v, true}, {XK_v, false}, {XK_Control_L, false}};
  if (keyboard_->waiting() + paste.size() > kKeyQueueLimit) return;
  keyboard_->send(paste);
}

void PortalPlatform::postToMain(std::function<void()> work) { loop_.post(std::move(work)); }

void PortalPlatform::run() { loop_.run(); }

void PortalPlatform::terminate(int status) {
  // Keys sent to the desktop must all arrive, the releases above all; a
  // portal that does not take them holds the end a moment at most.
  bool late = false;
  guint deadline = g_timeout_add(
      kDrainTimeoutMs,
      [](gpointer late) -> gboolean {
        *static_cast<bool*>(late) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (keyboard_ && keyboard_->busy() && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(deadline);
  shortcuts_.close();
  if (keyboard_) keyboard_->close();
  bus_->flush();
  ::_exit(status);
}

}  // namespace zem::fnkey::portal
