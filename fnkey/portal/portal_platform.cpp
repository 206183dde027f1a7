#include "portal/portal_platform.h"

#include <X11/keysym.h>
#include <glib.h>
#include <unistd.h>

#include <vector>

namespace zem::fnkey::portal {

namespace {

// The front application and its window, as read at the last
// frontmostApplication(): the elements stand for them.
const Element kApplicationElement = std::make_shared<const int>(1);
const Element kWindowElement = std::make_shared<const int>(2);

// The left-hand modifiers the logic's flags name, as keysyms.
std::vector<std::uint32_t> modifierKeysyms(std::uint64_t flags) {
  std::vector<std::uint32_t> keysyms;
  if (flags & (kCommandFlag | kControlFlag)) keysyms.push_back(XK_Control_L);
  if (flags & kShiftFlag) keysyms.push_back(XK_Shift_L);
  if (flags & kOptionFlag) keysyms.push_back(XK_Alt_L);
  return keysyms;
}

}  // namespace

PortalPlatform::PortalPlatform(std::unique_ptr<PortalBus> bus, Options options)
    : bus_(std::move(bus)), options_(std::move(options)), shortcuts_(*bus_, options_.trigger, shortcutHandlers()) {
  if (options_.portalKeyboard) keyboard_ = std::make_unique<RemoteDesktopKeyboard>(*bus_, options_.tokens);
}

GlobalShortcuts::Handlers PortalPlatform::shortcutHandlers() {
  GlobalShortcuts::Handlers handlers;
  handlers.pressed = [this] { deliver({kFlagsChanged, kFunctionKeyCode, kFunctionFlag}); };
  handlers.released = [this] { deliver({kFlagsChanged, kFunctionKeyCode, 0}); };
  handlers.lost = [this] {
    if (options_.lost) options_.lost();
  };
  // The keyboard is asked for once the shortcut is answered: one question
  // of the desktop's at a time.
  handlers.settled = [this] {
    if (keyboard_) keyboard_->start();
  };
  return handlers;
}

PortalPlatform::~PortalPlatform() = default;

bool PortalPlatform::isProcessTrusted() {
  // The portal offers the shortcut; whether the user grants it comes later
  // (options.lost).
  return true;
}

Element PortalPlatform::applicationElement(std::int32_t) { return front_ ? kApplicationElement : nullptr; }

int PortalPlatform::copyAttributeValue(const Element& element, std::string_view attribute,
                                       std::optional<AttributeValue>& value) {
  if (!front_) return kAttributeUnsupported;
  if (attribute == "AXFocusedWindow" && element == kApplicationElement) {
    value = kWindowElement;
    return 0;
  }
  if (attribute == "AXTitle" && element == kWindowElement) {
    if (!front_->title) return kAttributeNoValue;
    value = *front_->title;
    return 0;
  }
  return kAttributeUnsupported;
}

std::optional<RunningApplication> PortalPlatform::frontmostApplication() {
  front_ = reader_.read();
  if (!front_) return std::nullopt;
  return RunningApplication{front_->processIdentifier, front_->application};
}

void PortalPlatform::addGlobalMonitor(std::uint64_t mask, std::function<void(const KeyEvent&)> handler) {
  mask_ = mask;
  monitor_ = std::move(handler);
  bus_->watch([this] {
    if (keyboard_) keyboard_->portalGone();
    shortcuts_.portalGone();
  });
  shortcuts_.start();
}

void PortalPlatform::deliver(const KeyEvent& event) {
  if (monitor_ && (mask_ & (std::uint64_t{1} << event.type))) monitor_(event);
}

bool PortalPlatform::postKeyboardEvent(std::uint16_t keyCode, bool down, std::uint64_t flags) {
  if (!keyboard_) {
    // Without trust nothing reaches other applications.
    if (!options_.pasteFallback) return true;
    return options_.pasteFallback->postKeyboardEvent(keyCode, down, flags);
  }
  if (keyCode != kPasteKeyCode) return false;
  // Modifiers down, the key down; then the key up, the modifiers up. Room
  // for the release is kept when the press is sent, so that no key is
  // ever left down on the desktop.
  std::vector<RemoteDesktopKeyboard::Key> keys;
  if (down) {
    std::vector<std::uint32_t> modifiers = modifierKeysyms(flags);
    if (!pressed_.empty() || keyboard_->waiting() + 2 * (modifiers.size() + 1) > kKeyQueueLimit) return false;
    for (std::uint32_t modifier : modifiers) keys.push_back({modifier, true});
    keys.push_back({XK_v, true});
    if (!keyboard_->send(keys)) return false;
    pressed_ = modifiers;
    pressed_.push_back(XK_v);
    return true;
  }
  if (pressed_.empty()) return false;
  for (auto key = pressed_.rbegin(); key != pressed_.rend(); ++key) keys.push_back({*key, false});
  pressed_.clear();
  return keyboard_->send(keys);
}

void PortalPlatform::setActivationPolicy(int) {
  // A program without windows has no place in a task bar or dock here.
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
