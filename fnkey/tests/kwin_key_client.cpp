// A keyboard for the tests on KWin: key presses through KWin's input, as a
// keyboard's would come, by KWin's org_kde_kwin_fake_input protocol. KWin
// offers that protocol only to a program whose desktop file names it in
// X-KDE-Wayland-Interfaces, with Exec the program's path.
//
//   kwin_key_client
//
// Connects to WAYLAND_DISPLAY and prints "ready", or "no fake input" and
// ends with status 1 when KWin does not offer it. Commands on standard
// input, each answered "ok" once KWin has taken the key:
//   press K | release K   K is one of the key names below
#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "fake-input-client-protocol.h"

namespace {

const std::map<std::string, std::uint32_t> kKeys = {
    {"Pause", KEY_PAUSE}, {"F9", KEY_F9}, {"Scroll_Lock", KEY_SCROLLLOCK}, {"a", KEY_A}, {"Escape", KEY_ESC}};

org_kde_kwin_fake_input* fakeInput;

void say(const std::string& line) {
  std::string whole = line + "\n";
  if (::write(STDOUT_FILENO, whole.data(), whole.size()) < 0) std::_Exit(1);
}

void global(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  // Keys came with version 4.
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
    fakeInput =
        static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void globalRemoved(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {global, globalRemoved};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    say("no display");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, nullptr);
  wl_display_roundtrip(display);
  if (!fakeInput) {
    say("no fake input");
    return 1;
  }
  // KWin takes fake input only from a client that said who it is.
  org_kde_kwin_fake_input_authenticate(fakeInput, "Zembra tests", "key presses for the push-to-talk tests");
  wl_display_roundtrip(display);
  say("ready");
  std::string verb, key;
  while (std::cin >> verb >> key) {
    auto code = kKeys.find(key);
    if ((verb != "press" && verb != "release") || code == kKeys.end()) {
      say("unknown " + verb + " " + key);
      continue;
    }
    org_kde_kwin_fake_input_keyboard_key(
        fakeInput, code->second, verb == "press" ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (wl_display_roundtrip(display) < 0) return 1;
    say("ok");
  }
  wl_display_disconnect(display);
  return 0;
}
