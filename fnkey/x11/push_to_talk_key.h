// Which X key stands for the function key, which a Mac keyboard's fn is
// not: its key code is above the 255 X can carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zem::fnkey::x11 {

inline constexpr const char* kDefaultPushToTalkKey = "Control_R";

// The keysym named `name` (an X keysym name such as "Control_R" or "F13"),
// or nothing when X knows no such name.
std::optional<std::uint32_t> keysymNamed(const std::string& name);

// Modifier and lock keysyms: Shift, Control, Alt, Super and the like,
// Caps Lock and Num Lock, the ISO level and group shifts.
bool isModifierKeysym(std::uint32_t keysym);

}  // namespace zem::fnkey::x11
