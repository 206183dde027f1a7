// A small X client for the tests: a window with a chosen WM_CLASS and
// title that takes the input focus and reports the keys it receives (all
// but modifiers), and
// a keyboard driven through XTEST with exact key codes.
//
//   x_test_client CLASS TITLE [latin1]
//
// TITLE is UTF-8; with "latin1" it is stored only as WM_NAME in Latin-1
// (type STRING), else as _NET_WM_NAME in UTF-8. Prints "ready", then one
// line per key press the window receives, "key <keysym> <state>", modifier
// keys left out. Commands
// on standard input, each answered once done:
//   press K | release K   the key whose keysym is named K, or key code N
//                         given as #N -> "ok"
//   map K                 puts keysym K on a key that has none -> "ok"
//   move K                moves keysym K to a key that has none and puts
//                         "b" on its old key -> "<old code> <new code>"
//   held K                whether a key of keysym K is down -> "yes" | "no"
//   activate              names this window in _NET_ACTIVE_WINDOW -> "ok"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

Display* display;
Window window;

void say(const std::string& line) {
  std::string whole = line + "\n";
  if (::write(STDOUT_FILENO, whole.data(), whole.size()) < 0) std::_Exit(1);
}

std::string latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xe0) == 0xc0 && i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x1f) << 6) | (utf8[++i] & 0x3f));
    }
  }
  return out;
}

KeyCode keycode(const std::string& name) {
  if (name.starts_with('#')) return static_cast<KeyCode>(std::stoi(name.substr(1)));
  return XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
}

// The server's keyboard mapping as it is now (Xlib's own copy is not
// refreshed by this client's changes).
struct Mapping {
  int min = 0, max = 0, perCode = 0;
  KeySym* keysyms = nullptr;
  Mapping() {
    XDisplayKeycodes(display, &min, &max);
    keysyms = XGetKeyboardMapping(display, min, max - min + 1, &perCode);
  }
  ~Mapping() { XFree(keysyms); }
  KeySym first(int code) const { return keysyms[(code - min) * perCode]; }
  // The highest key code with no keysym.
  int spare() const {
    for (int code = max; code >= min; --code)
      if (first(code) == NoSymbol) return code;
    return 0;
  }
};

void command(const std::string& line) {
  std::string verb = line.substr(0, line.find(' '));
  std::string name = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
  if (verb == "press" || verb == "release") {
    XTestFakeKeyEvent(display, keycode(name), verb == "press", CurrentTime);
    XSync(display, False);
    say("ok");
  } else if (verb == "map") {
    KeySym keysym = XStringToKeysym(name.c_str());
    if (int code = Mapping().spare()) XChangeKeyboardMapping(display, code, 1, &keysym, 1);
    XSync(display, False);
    say("ok");
  } else if (verb == "move") {
    KeySym keysym = XStringToKeysym(name.c_str()), b = XK_b;
    Mapping mapping;
    int old = 0;
    for (int code = mapping.min; code <= mapping.max && !old; ++code)
      if (mapping.first(code) == keysym) old = code;
    int spare = mapping.spare();
    XChangeKeyboardMapping(display, spare, 1, &keysym, 1);
    XChangeKeyboardMapping(display, old, 1, &b, 1);
    XSync(display, False);
    say(std::to_string(old) + " " + std::to_string(spare));
  } else if (verb == "held") {
    char keys[32];
    XQueryKeymap(display, keys);
    KeyCode code = keycode(name);
    say(code && (keys[code / 8] & (1 << (code % 8))) ? "yes" : "no");
  } else if (verb == "activate") {
    Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&window), 1);
    XSync(display, False);
    say("ok");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  display = XOpenDisplay(nullptr);
  if (!display) return 1;
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
  std::string instance = "zem-test", klass = argv[1];
  std::string wmClass = instance + '\0' + klass + '\0';
  XChangeProperty(display, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(wmClass.data()), static_cast<int>(wmClass.size()));
  std::string title = argv[2];
  if (argc > 3 && std::strcmp(argv[3], "latin1") == 0) {
    std::string name = latin1(title);
    XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
  } else {
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  }
  XMapWindow(display, window);
  for (XEvent event;;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  say("ready");

  std::string input;
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyPress) continue;
      KeySym keysym = XLookupKeysym(&event.xkey, 0);
      if (IsModifierKey(keysym)) continue;
      const char* name = XKeysymToString(keysym);
      say(std::string("key ") + (name ? name : "?") + " " + std::to_string(event.xkey.state));
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    FD_SET(ConnectionNumber(display), &readable);
    if (select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, nullptr) < 0) continue;
    if (!FD_ISSET(STDIN_FILENO, &readable)) continue;
    char chunk[256];
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) return 0;
    input.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
      command(input.substr(0, end));
      input.erase(0, end + 1);
    }
  }
}
