#include "x11/push_to_talk_key.h"

#include <X11/Xlib.h>

namespace zem::fnkey::x11 {

std::optional<std::uint32_t> keysymNamed(const std::string& name) {
  // Xlib's table of names; no display is needed.
  KeySym keysym = XStringToKeysym(name.c_str());
  if (keysym == NoSymbol) return std::nullopt;
  return static_cast<std::uint32_t>(keysym);
}

}  // namespace zem::fnkey::x11
