#include "portal/shortcut_trigger.h"

#include <X11/keysym.h>

namespace zem::fnkey::portal {

bool isModifierKeysym(std::uint32_t keysym) {
  return (keysym >= XK_Shift_L && keysym <= XK_Hyper_R) || (keysym >= XK_ISO_Lock && keysym <= XK_ISO_Level5_Lock) ||
         keysym == XK_Mode_switch || keysym == XK_Num_Lock;
}

}  // namespace zem::fnkey::portal
