// How many pixels a point is on this desktop, taken as the host's toolkit
// (GTK, and Chromium through it) takes it: an XSETTINGS manager's
// Xft/DPI when one publishes it (GNOME's includes the window scaling
// factor), else its Gdk/WindowScalingFactor, else Xft.dpi from the X
// resources. 96 dpi is 1x; a value beyond a quarter or 16 times that, or
// that is no number, is not taken.
#pragma once

#include <string_view>

namespace zem::glass::x11 {

// `xsettings`: the manager's _XSETTINGS_SETTINGS bytes, empty when no
// manager runs; `resources`: the root window's RESOURCE_MANAGER text.
double desktopScale(std::string_view xsettings, std::string_view resources);

}  // namespace zem::glass::x11
