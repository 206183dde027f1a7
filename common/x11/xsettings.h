// The desktop's double-click settings, as an XSETTINGS manager (GNOME's,
// Xfce's, ...) publishes them on the display.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zem::clicks::x11 {

struct DoubleClick {
  std::optional<std::int32_t> timeMs;    // Net/DoubleClickTime
  std::optional<std::int32_t> distance;  // Net/DoubleClickDistance, in pixels
};

// Reads the _XSETTINGS_SETTINGS property's bytes; what is missing or
// malformed is left unset.
DoubleClick doubleClickSettings(std::string_view bytes);

}  // namespace zem::clicks::x11
