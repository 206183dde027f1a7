#include "fnkey.h"

namespace zem::fnkey {

void say(const LineSink& sink, std::string_view text) { writeLine(sink, text); }

KeyLine keyLine(const KeyEvent& event) {
  if (event.type == kKeyDown) return event.keyCode == kEscapeKeyCode ? KeyLine::esc : KeyLine::other;
  if (event.keyCode != kFunctionKeyCode) return KeyLine::none;
  return (event.modifierFlags & kFunctionFlag) ? KeyLine::down : KeyLine::up;
}

void handleKeyEvent(Platform& platform, const LineSink& sink, const KeyEvent& event) {
  switch (keyLine(event)) {
    case KeyLine::none:
      return;
    case KeyLine::esc:
      return say(sink, "esc");
    case KeyLine::other:
      return say(sink, "other");
    case KeyLine::down:
      return say(sink, "down\t" + frontInfo(platform));
    case KeyLine::up:
      return say(sink, "up");
  }
}

}  // namespace zem::fnkey
