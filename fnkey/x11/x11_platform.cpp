#include "x11/x11_platform.h"

#include <X11/keysym.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <bitset>
#include <cstdlib>
#include <vector>

#include "common/main_loop.h"
#include "x11/window_text.h"

namespace zem::fnkey::x11 {

namespace {

template <typename T>
struct Free {
  void operator()(T* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free<T>>;

// The application element of the frontmost application is its window's ID
// with this bit; a window's element is its ID alone.
constexpr Element kApplicationBit = Element{1} << 32;
constexpr int kAttributeUnsupported = -25205;
constexpr int kNoValue = -25212;
// X key codes (8 to 255) are passed on moved past every Mac key code, so
// that no ordinary key is taken for Escape or the function key.
constexpr std::uint16_t kOtherKeyBase = 0x100;
// Modifier indices of the core protocol.
constexpr int kShiftIndex = 0, kLockIndex = 1, kControlIndex = 2, kMod1Index = 3;

bool isModifierKeysym(xcb_keysym_t keysym) {
  return (keysym >= XK_Shift_L && keysym <= XK_Hyper_R) || (keysym >= XK_ISO_Lock && keysym <= XK_ISO_Level5_Lock) ||
         keysym == XK_Mode_switch || keysym == XK_Num_Lock;
}

// Keys whose press toggles a state: never released and pressed again for
// a paste, which would toggle it twice.
bool isLockKeysym(xcb_keysym_t keysym) {
  return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock || keysym == XK_Scroll_Lock ||
         (keysym >= XK_ISO_Lock && keysym <= XK_ISO_Level5_Lock && keysym != XK_ISO_Level3_Shift &&
          keysym != XK_ISO_Level5_Shift && keysym != XK_ISO_Group_Shift);
}

}  // namespace

struct X11Platform::State {
  MainLoop loop;
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = XCB_NONE;
  bool trusted = false;
  std::uint8_t inputOpcode = 0;
  xcb_key_symbols_t* keysyms = nullptr;
  xcb_keysym_t pushToTalk = 0;
  xcb_atom_t activeWindow = XCB_NONE, netWmName = XCB_NONE, netWmPid = XCB_NONE, utf8String = XCB_NONE,
             compoundText = XCB_NONE;

  std::unique_ptr<asio::posix::stream_descriptor> watch;
  std::uint64_t mask = 0;
  std::function<void(const KeyEvent&)> monitor;

  std::bitset<256> held;  // keys down on any keyboard, from the raw events
  bool pushToTalkDown = false;
  std::array<std::vector<xcb_keycode_t>, 8> modifierKeys;
  xcb_window_t front = XCB_NONE;  // the frontmost window last looked up

  // A keystroke being posted: modifier keys let go of and pressed for it.
  bool prepared = false;
  std::vector<xcb_keycode_t> lifted, pressed;

  bool alive() const { return connection && !xcb_connection_has_error(connection); }

  xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
  }

  Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                           std::uint32_t longs) {
    if (!alive() || window == XCB_NONE || name == XCB_NONE) return nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, longs), nullptr));
    if (reply && reply->type == XCB_NONE) return nullptr;
    return reply;
  }

  static std::string_view bytes(const xcb_get_property_reply_t& reply) {
    return {static_cast<const char*>(xcb_get_property_value(&reply)),
            static_cast<std::size_t>(xcb_get_property_value_length(&reply))};
  }

  xcb_keysym_t keysymOf(xcb_keycode_t keycode) { return xcb_key_symbols_get_keysym(keysyms, keycode, 0); }

  xcb_keycode_t keycodeOf(xcb_keysym_t keysym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(keysyms, keysym);
    xcb_keycode_t first = codes ? codes[0] : XCB_NO_SYMBOL;
    std::free(codes);
    return first;
  }

  void loadModifierMap() {
    for (auto& keys : modifierKeys) keys.clear();
    Reply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!reply) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
    for (int index = 0; index < 8; ++index)
      for (int i = 0; i < reply->keycodes_per_modifier; ++i)
        if (xcb_keycode_t code = codes[index * reply->keycodes_per_modifier + i]) modifierKeys[index].push_back(code);
  }

  void loadHeldKeys() {
    Reply<xcb_query_keymap_reply_t> reply(xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
    if (!reply) return;
    for (int code = 0; code < 256; ++code) held[code] = reply->keys[code / 8] & (1 << (code % 8));
    for (int code = 0; code < 256; ++code)
      if (held[code] && keysymOf(code) == pushToTalk) pushToTalkDown = true;
  }

  void deliver(const KeyEvent& event) {
    if (monitor && (mask & (std::uint64_t{1} << event.type))) monitor(event);
  }

  // One key of any keyboard went down or up. The push-to-talk key is the
  // function key: its changes are flags-changed events with the function
  // flag set or clear, and presses repeated while it is held are not
  // changes. Other modifiers are flags-changed events too; every other
  // press is a key-down.
  void keyChanged(xcb_keycode_t code, bool press) {
    bool wasHeld = held[code];
    held[code] = press;
    xcb_keysym_t keysym = keysymOf(code);
    std::uint64_t function = pushToTalkDown ? kFunctionFlag : 0;
    if (keysym != XCB_NO_SYMBOL && keysym == pushToTalk) {
      if (press && pushToTalkDown) return;
      pushToTalkDown = press;
      deliver({kFlagsChanged, kFunctionKeyCode, press ? kFunctionFlag : 0});
      return;
    }
    auto code16 = static_cast<std::uint16_t>(kOtherKeyBase + code);
    if (isModifierKeysym(keysym)) {
      if (press != wasHeld) deliver({kFlagsChanged, code16, function});
      return;
    }
    if (press) deliver({kKeyDown, keysym == XK_Escape ? kEscapeKeyCode : code16, function});
  }

  void handle(const xcb_generic_event_t* event) {
    std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
      auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(const_cast<xcb_generic_event_t*>(event));
      xcb_refresh_keyboard_mapping(keysyms, mapping);
      if (mapping->request != XCB_MAPPING_POINTER) loadModifierMap();
      return;
    }
    if (type != XCB_GE_GENERIC) return;
    auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (generic->extension != inputOpcode) return;
    if (generic->event_type != XCB_INPUT_RAW_KEY_PRESS && generic->event_type != XCB_INPUT_RAW_KEY_RELEASE) return;
    auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
    if (raw->detail > 255) return;
    keyChanged(static_cast<xcb_keycode_t>(raw->detail), generic->event_type == XCB_INPUT_RAW_KEY_PRESS);
  }

  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      handle(event);
      std::free(event);
    }
  }

  // Waits for the server's next words. Once the connection has failed
  // (the server went away) it waits no more: its socket would read as
  // ready for ever.
  void arm() {
    watch->async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& error) {
      if (error) return;
      drain();
      if (alive()) arm();
    });
  }

  // The frontmost window: the one the window manager names active, or
  // without a window manager the top-level window holding the input focus.
  xcb_window_t activeWindow_() {
    if (auto reply = property(root, activeWindow, XCB_ATOM_WINDOW, 1)) {
      if (reply->type != XCB_ATOM_WINDOW || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return XCB_NONE;
      return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    }
    if (!alive()) return XCB_NONE;
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return XCB_NONE;
    // The focus may be a child window: walk up to the one with WM_CLASS,
    // or to the child of the root. Trees are shallow; the bound stops a
    // server that answers nonsense.
    xcb_window_t window = focus->focus;
    for (int depth = 0; depth < 64 && window != XCB_NONE && window != root; ++depth) {
      if (property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0)) return window;
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
      if (!tree) return XCB_NONE;
      if (tree->parent == tree->root || tree->parent == XCB_NONE) return window;
      window = tree->parent;
    }
    return XCB_NONE;
  }

  std::optional<std::string> windowClass(xcb_window_t window) {
    auto reply = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024);
    if (!reply || reply->format != 8) return std::nullopt;
    // "instance\0class\0"
    std::string_view value = bytes(*reply);
    std::size_t end = value.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    return windowText(value.substr(end + 1), TextEncoding::latin1);
  }

  std::int32_t processOf(xcb_window_t window) {
    auto reply = property(window, netWmPid, XCB_ATOM_CARDINAL, 1);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return 0;
    return static_cast<std::int32_t>(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())));
  }

  // _NET_WM_NAME in UTF-8, else WM_NAME in whichever encoding it names. A
  // title longer than this is cut far past anything the logic keeps.
  std::optional<std::string> title(xcb_window_t window) {
    constexpr std::uint32_t kLongs = 16 * 1024;
    if (auto reply = property(window, netWmName, utf8String, kLongs); reply && reply->type == utf8String)
      return windowText(bytes(*reply), TextEncoding::utf8);
    auto reply = property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kLongs);
    if (!reply || reply->format != 8) return std::nullopt;
    if (reply->type == XCB_ATOM_STRING) return windowText(bytes(*reply), TextEncoding::latin1);
    if (reply->type == utf8String) return windowText(bytes(*reply), TextEncoding::utf8);
    if (reply->type == compoundText) return windowText(bytes(*reply), TextEncoding::compoundText);
    return std::nullopt;
  }

  void fake(std::uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(connection, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  bool isPushToTalk(xcb_keycode_t code) { return pushToTalk != 0 && keysymOf(code) == pushToTalk; }

  // Brings the modifier keys to `flags`: a wanted modifier that no key
  // holds is pressed with one of its keys (never the push-to-talk key);
  // the keys of unwanted modifiers held now are let go of, apart from the
  // push-to-talk key, which the user still holds, and lock keys.
  void prepare(std::uint64_t flags) {
    std::array<bool, 8> wanted{};
    wanted[kControlIndex] = flags & (kCommandFlag | kControlFlag);
    wanted[kShiftIndex] = flags & kShiftFlag;
    wanted[kMod1Index] = flags & kOptionFlag;
    lifted.clear();
    pressed.clear();
    for (int index = 0; index < 8; ++index) {
      if (index == kLockIndex) continue;
      bool active = false;
      for (xcb_keycode_t code : modifierKeys[index]) active = active || held[code];
      if (wanted[index] && !active) {
        for (xcb_keycode_t code : modifierKeys[index]) {
          if (isPushToTalk(code)) continue;
          fake(XCB_KEY_PRESS, code);
          pressed.push_back(code);
          break;
        }
      } else if (!wanted[index] && active) {
        for (xcb_keycode_t code : modifierKeys[index]) {
          if (!held[code] || isPushToTalk(code) || isLockKeysym(keysymOf(code))) continue;
          fake(XCB_KEY_RELEASE, code);
          lifted.push_back(code);
        }
      }
    }
    prepared = true;
  }

  // Puts the modifier keys back as the user holds them.
  void restore() {
    for (auto code = pressed.rbegin(); code != pressed.rend(); ++code) fake(XCB_KEY_RELEASE, *code);
    for (xcb_keycode_t code : lifted) fake(XCB_KEY_PRESS, code);
    pressed.clear();
    lifted.clear();
    prepared = false;
  }
};

X11Platform::X11Platform(std::uint32_t pushToTalk) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.pushToTalk = pushToTalk;
  int screenNumber = 0;
  s.connection = xcb_connect(nullptr, &screenNumber);
  if (!s.alive()) return;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(s.connection));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return;
  s.root = screens.data->root;

  s.activeWindow = s.atom("_NET_ACTIVE_WINDOW");
  s.netWmName = s.atom("_NET_WM_NAME");
  s.netWmPid = s.atom("_NET_WM_PID");
  s.utf8String = s.atom("UTF8_STRING");
  s.compoundText = s.atom("COMPOUND_TEXT");
  s.keysyms = xcb_key_symbols_alloc(s.connection);

  // Raw events on the root window from every keyboard need XInput 2.1 or
  // later; the paste needs XTEST.
  const xcb_query_extension_reply_t* input = xcb_get_extension_data(s.connection, &xcb_input_id);
  if (!input || !input->present) return;
  s.inputOpcode = input->major_opcode;
  Reply<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(s.connection, xcb_input_xi_query_version(s.connection, 2, 2), nullptr));
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1)) return;
  const xcb_query_extension_reply_t* test = xcb_get_extension_data(s.connection, &xcb_test_id);
  if (!test || !test->present) return;
  Reply<xcb_test_get_version_reply_t> testVersion(
      xcb_test_get_version_reply(s.connection, xcb_test_get_version(s.connection, 2, 2), nullptr));
  if (!testVersion || !s.keysyms) return;

  s.loadModifierMap();
  s.loadHeldKeys();
  s.trusted = s.alive();
}

X11Platform::~X11Platform() {
  State& s = *state_;
  if (s.watch) s.watch->release();  // the descriptor is the connection's
  s.watch.reset();
  if (s.keysyms) xcb_key_symbols_free(s.keysyms);
  if (s.connection) xcb_disconnect(s.connection);
}

bool X11Platform::isProcessTrusted() { return state_->trusted; }

Element X11Platform::applicationElement(std::int32_t) {
  // Applications are known by their windows here: the element is the
  // frontmost window that frontmostApplication() found.
  return state_->front == XCB_NONE ? 0 : (state_->front | kApplicationBit);
}

int X11Platform::copyAttributeValue(Element element, std::string_view attribute,
                                    std::optional<AttributeValue>& value) {
  State& s = *state_;
  if (attribute == "AXFocusedWindow" && (element & kApplicationBit)) {
    // The active window is the application's focused window.
    value = Element{element & ~kApplicationBit};
    return 0;
  }
  if (attribute == "AXTitle" && element != 0 && !(element & kApplicationBit)) {
    std::optional<std::string> text = s.title(static_cast<xcb_window_t>(element));
    if (!text) return kNoValue;
    value = std::move(*text);
    return 0;
  }
  return kAttributeUnsupported;
}

std::optional<RunningApplication> X11Platform::frontmostApplication() {
  State& s = *state_;
  s.front = s.alive() ? s.activeWindow_() : XCB_NONE;
  if (s.front == XCB_NONE) return std::nullopt;
  RunningApplication application;
  application.processIdentifier = s.processOf(s.front);
  application.bundleIdentifier = s.windowClass(s.front);
  return application;
}

void X11Platform::addGlobalMonitor(std::uint64_t mask, std::function<void(const KeyEvent&)> handler) {
  State& s = *state_;
  if (!s.trusted || !s.alive()) return;
  s.mask = mask;
  s.monitor = std::move(handler);
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
  xcb_input_xi_select_events(s.connection, s.root, 1, &select.head);
  xcb_flush(s.connection);
  s.watch = std::make_unique<asio::posix::stream_descriptor>(s.loop.context(), xcb_get_file_descriptor(s.connection));
  // Events may already wait in the connection's queue, read with a reply.
  s.loop.post([&s] {
    s.drain();
    if (s.alive()) s.arm();
  });
}

bool X11Platform::postKeyboardEvent(std::uint16_t keyCode, bool down, std::uint64_t flags) {
  State& s = *state_;
  // Without trust nothing reaches other applications.
  if (!s.trusted || !s.alive()) return true;
  if (keyCode != kPasteKeyCode) return false;
  xcb_keycode_t v = s.keycodeOf(XK_v);
  if (v == XCB_NO_SYMBOL) return false;
  if (down || !s.prepared) s.prepare(flags);
  s.fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, v);
  if (!down) s.restore();
  xcb_flush(s.connection);
  return true;
}

void X11Platform::setActivationPolicy(int) {
  // A program without windows has no place in task bars or docks on X.
}

void X11Platform::postToMain(std::function<void()> work) { state_->loop.post(std::move(work)); }

void X11Platform::run() { state_->loop.run(); }

void X11Platform::terminate(int status) { ::_exit(status); }

}  // namespace zem::fnkey::x11
