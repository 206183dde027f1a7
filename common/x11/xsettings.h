// The desktop's settings, as an XSETTINGS manager (GNOME's, Xfce's, ...)
// publishes them on the display: the integer ones, and the double-click
// settings among them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zem::x11 {

// The integer settings of the _XSETTINGS_SETTINGS property's bytes, by
// name; those after a malformed setting are left out.
std::map<std::string, std::int32_t, std::less<>> integerSettings(std::string_view bytes);

}  // namespace zem::x11

namespace zem::clicks::x11 {

struct DoubleClick {
  std::optional<std::int32_t> timeMs;    // Net/DoubleClickTime
  std::optional<std::int32_t> distance;  // Net/DoubleClickDistance, in pixels
};

// Reads the _XSETTINGS_SETTINGS property's bytes; what is missing or
// malformed is left unset.
DoubleClick doubleClickSettings(std::string_view bytes);

}  // namespace zem::clicks::x11
