#include "x11/push_to_talk_key.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace zem::fnkey::x11 {

std::optional<std::uint32_t> keysymNamed(const std::string& name) {
  // Xlib's table of names; no display is needed.
  KeySym keysym = XStringToKeysym(name.c_str());
  if (keysym == NoSymbol) return std::nullopt;
  return static_cast<std::uint32_t>(keysym);
}

bool isModifierKeysym(std::uint32_t keysym) {
  return (keysym >= XK_Shift_L && keysym <= XK_Hyper_R) || (keysym >= XK_ISO_Lock && keysym <= XK_ISO_Level5_Lock) ||
         keysym == XK_Mode_switch || keysym == XK_Num_Lock;
}

}  // namespace zem::fnkey::x11
