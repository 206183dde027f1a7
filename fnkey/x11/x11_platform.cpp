#include "x11/x11_platform.h"

#include <X11/keysym.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <array>
#include <bitset>
#include <cstdlib>
#include <vector>

#include "common/main_loop.h"
#include "common/x11/event_watch.h"
#include "common/x11/xcb_support.h"
#include "x11/push_to_talk_key.h"

namespace zem::fnkey::x11 {

namespace {

using zem::x11::Reply;

// Modifier indices of the core protocol.
constexpr int kLockIndex = 1, kControlIndex = 2;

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
  xcb_keysym_t trigger = 0;
  xcb_atom_t activeWindow = XCB_NONE;
  zem::x11::TitleAtoms titleAtoms;

  std::unique_ptr<zem::x11::EventWatch> watch;
  KeyWatch keys;

  std::bitset<256> held;  // keys down on any keyboard, from the raw events
  bool triggerDown = false;
  std::array<std::vector<xcb_keycode_t>, 8> modifierKeys;

  // The paste being typed: modifier keys let go of and pressed for it.
  std::vector<xcb_keycode_t> lifted, pressed;

  bool alive() const { return zem::x11::alive(connection); }

  xcb_keysym_t keysymOf(xcb_keycode_t keycode) {
    return keysyms ? xcb_key_symbols_get_keysym(keysyms, keycode, 0) : XCB_NO_SYMBOL;
  }

  // A new key table, read at once. xcb_refresh_keyboard_mapping ignores a
  // mapping change that comes while the table's reply is still awaited (as
  // it is until the table is first used), and the table then keeps the
  // keys as they were before the change; a table read at once never waits.
  // None when the server has gone: the table would be read from no reply.
  void loadKeyTable() {
    if (keysyms) xcb_key_symbols_free(keysyms);
    keysyms = xcb_key_symbols_alloc(connection);
    // Once this is answered, so is the table's request.
    Reply<xcb_get_input_focus_reply_t> answered(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (keysyms && !answered) {
      xcb_key_symbols_free(keysyms);
      keysyms = nullptr;
    }
    if (keysyms) keysymOf(xcb_get_setup(connection)->min_keycode);
  }

  xcb_keycode_t keycodeOf(xcb_keysym_t keysym) {
    if (!keysyms) return XCB_NO_SYMBOL;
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
      if (held[code] && keysymOf(code) == trigger) triggerDown = true;
  }

  // One key of any keyboard went down or up. The trigger's presses
  // repeated while it is held are not reported; modifier keys are not
  // reported at all, nor is any other key's release.
  void keyChanged(xcb_keycode_t code, bool press) {
    held[code] = press;
    xcb_keysym_t keysym = keysymOf(code);
    if (keysym != XCB_NO_SYMBOL && keysym == trigger) {
      if (press && triggerDown) return;
      triggerDown = press;
      keys.key(press ? Key::triggerDown : Key::triggerUp);
      return;
    }
    if (press && !isModifierKeysym(keysym)) keys.key(keysym == XK_Escape ? Key::escape : Key::other);
  }

  void handle(const xcb_generic_event_t& event) {
    std::uint8_t type = event.response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
      auto& mapping = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
      if (mapping.request == XCB_MAPPING_KEYBOARD) loadKeyTable();
      if (mapping.request != XCB_MAPPING_POINTER) loadModifierMap();
      return;
    }
    if (type != XCB_GE_GENERIC) return;
    auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    if (generic.extension != inputOpcode) return;
    if (generic.event_type != XCB_INPUT_RAW_KEY_PRESS && generic.event_type != XCB_INPUT_RAW_KEY_RELEASE) return;
    auto& raw = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event);
    if (raw.detail > 255) return;
    keyChanged(static_cast<xcb_keycode_t>(raw.detail), generic.event_type == XCB_INPUT_RAW_KEY_PRESS);
  }

  void fake(std::uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(connection, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  bool isTrigger(xcb_keycode_t code) { return trigger != 0 && keysymOf(code) == trigger; }

  // Brings the modifier keys to Control alone: when no key holds Control,
  // it is pressed with one of its keys (never the trigger); the keys of
  // other modifiers held now are let go of, apart from the trigger, which
  // the user still holds, and lock keys.
  void prepare() {
    lifted.clear();
    pressed.clear();
    for (int index = 0; index < 8; ++index) {
      if (index == kLockIndex) continue;
      bool wanted = index == kControlIndex;
      bool active = false;
      for (xcb_keycode_t code : modifierKeys[index]) active = active || held[code];
      if (wanted && !active) {
        for (xcb_keycode_t code : modifierKeys[index]) {
          if (isTrigger(code)) continue;
          fake(XCB_KEY_PRESS, code);
          pressed.push_back(code);
          break;
        }
      } else if (!wanted && active) {
        for (xcb_keycode_t code : modifierKeys[index]) {
          if (!held[code] || isTrigger(code) || isLockKeysym(keysymOf(code))) continue;
          fake(XCB_KEY_RELEASE, code);
          lifted.push_back(code);
        }
      }
    }
  }

  // Puts the modifier keys back as the user holds them.
  void restore() {
    for (auto code = pressed.rbegin(); code != pressed.rend(); ++code) fake(XCB_KEY_RELEASE, *code);
    for (xcb_keycode_t code : lifted) fake(XCB_KEY_PRESS, code);
    pressed.clear();
    lifted.clear();
  }
};

X11Platform::X11Platform(std::uint32_t trigger) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.trigger = trigger;
  int screenNumber = 0;
  s.connection = xcb_connect(nullptr, &screenNumber);
  if (!s.alive()) return;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(s.connection));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return;
  s.root = screens.data->root;

  s.activeWindow = zem::x11::internAtom(s.connection, "_NET_ACTIVE_WINDOW");
  s.titleAtoms = zem::x11::titleAtoms(s.connection);
  s.loadKeyTable();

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
  s.watch.reset();
  if (s.keysyms) xcb_key_symbols_free(s.keysyms);
  if (s.connection) xcb_disconnect(s.connection);
}

bool X11Platform::available() const { return state_->trusted; }

bool X11Platform::watchKeys(KeyWatch watch) {
  State& s = *state_;
  if (!s.trusted || !s.alive()) return false;
  s.keys = std::move(watch);
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
  xcb_input_xi_select_events(s.connection, s.root, 1, &select.head);
  xcb_flush(s.connection);
  s.watch = std::make_unique<zem::x11::EventWatch>(s.loop, s.connection,
                                                   [&s](const xcb_generic_event_t& event) { s.handle(event); });
  return true;
}

FrontApplication X11Platform::frontApplication() {
  State& s = *state_;
  xcb_window_t front = zem::x11::frontWindow(s.connection, s.root, s.activeWindow);
  if (front == XCB_NONE) return {};
  return {zem::x11::windowClass(s.connection, front).value_or(""),
          zem::x11::windowTitle(s.connection, front, s.titleAtoms).value_or("")};
}

void X11Platform::typePaste() {
  State& s = *state_;
  // Without XTEST nothing reaches other applications.
  if (!s.trusted || !s.alive()) return;
  // Used for the paste alone (keys come from another platform), nothing
  // follows the keyboard between pastes: read it as it is now.
  if (!s.watch) {
    s.loadKeyTable();
    s.loadModifierMap();
    s.loadHeldKeys();
  }
  xcb_keycode_t v = s.keycodeOf(XK_v);
  if (v == XCB_NO_SYMBOL) return;
  s.prepare();
  s.fake(XCB_KEY_PRESS, v);
  s.fake(XCB_KEY_RELEASE, v);
  s.restore();
  xcb_flush(s.connection);
}

void X11Platform::postToMain(std::function<void()> work) { state_->loop.post(std::move(work)); }

void X11Platform::run() { state_->loop.run(); }

void X11Platform::terminate(int status) { ::_exit(status); }

}  // namespace zem::fnkey::x11
