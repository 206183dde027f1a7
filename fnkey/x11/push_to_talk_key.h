// The X key that is the push-to-talk trigger, by its keysym's name. A
// laptop's Fn key reaches no X client (the keyboard handles it itself), so
// the default is a key every keyboard has and few applications use.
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
