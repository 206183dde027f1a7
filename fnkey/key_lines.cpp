#include "fnkey.h"

namespace zem::fnkey {

void say(const LineSink& sink, std::string_view text) { writeLine(sink, text); }

void handleKey(Platform& platform, const LineSink& sink, Key key) {
  switch (key) {
    case Key::triggerDown:
      return say(sink, "down\t" + frontInfo(platform));
    case Key::triggerUp:
      return say(sink, "up");
    case Key::escape:
      return say(sink, "esc");
    case Key::other:
      return say(sink, "other");
  }
}

}  // namespace zem::fnkey
