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

}  // namespace zem::fnkey::x11
