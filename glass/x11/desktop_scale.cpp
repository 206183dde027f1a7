#include "x11/desktop_scale.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "common/x11/xsettings.h"

namespace zem::glass::x11 {

namespace {

constexpr double kBaseDpi = 96;
constexpr double kMinScale = 0.25, kMaxScale = 16;

std::optional<double> taken(double scale) {
  if (!std::isfinite(scale) || scale < kMinScale || scale > kMaxScale) return std::nullopt;
  return scale;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The last "Xft.dpi: <number>" line, as xrdb writes it.
std::optional<double> resourceDpi(std::string_view resources) {
  std::optional<double> dpi;
  while (!resources.empty()) {
    const auto end = resources.find('\n');
    const std::string_view line = resources.substr(0, end);
    resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "Xft.dpi") continue;
    const std::string_view value = trimmed(line.substr(colon + 1));
    double number = 0;
    const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error == std::errc() && rest == value.data() + value.size()) dpi = number;
  }
  return dpi;
}

}  // namespace

double desktopScale(std::string_view xsettings, std::string_view resources) {
  const auto settings = zem::x11::integerSettings(xsettings);
  // Xft/DPI is in 1024ths of a dot per inch.
  if (auto found = settings.find("Xft/DPI"); found != settings.end())
    if (auto scale = taken(found->second / 1024.0 / kBaseDpi)) return *scale;
  if (auto found = settings.find("Gdk/WindowScalingFactor"); found != settings.end())
    if (auto scale = taken(found->second)) return *scale;
  if (auto dpi = resourceDpi(resources))
    if (auto scale = taken(*dpi / kBaseDpi)) return *scale;
  return 1;
}

}  // namespace zem::glass::x11
