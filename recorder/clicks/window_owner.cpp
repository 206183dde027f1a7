#include <limits>

#include "clicks.h"

namespace zem::clicks {

namespace {

// A bounds entry: a mapping whose values are all numbers.
std::optional<Rect> bounds(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  for (const auto& [key, value] : entry.items())
    if (!value.is_number()) return std::nullopt;
  auto number = [&](const char* key) { return entry.contains(key) ? entry[key].get<double>() : 0.0; };
  return Rect{number("X"), number("Y"), number("Width"), number("Height")};
}

std::optional<std::int32_t> owner(const nlohmann::json& entry) {
  if (!entry.is_number_integer()) return std::nullopt;
  if (entry.is_number_unsigned()) {
    auto value = entry.get<std::uint64_t>();
    if (value > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }
  auto value = entry.get<std::int64_t>();
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::int32_t windowOwner(ClickPlatform& platform, Point q) {
  std::optional<nlohmann::json> windows = platform.windowList(kOnScreenOnly | kExcludeDesktopElements, 0);
  if (!windows || !windows->is_array()) return 0;
  for (const nlohmann::json& window : *windows) {
    if (!window.is_object()) return 0;
  }
  for (const nlohmann::json& window : *windows) {
    auto frame = window.contains("kCGWindowBounds") ? bounds(window["kCGWindowBounds"]) : std::nullopt;
    if (!frame) continue;
    auto pid = window.contains("kCGWindowOwnerPID") ? owner(window["kCGWindowOwnerPID"]) : std::nullopt;
    if (!pid) continue;
    // Fully transparent windows never count.
    if (window.contains("kCGWindowAlpha") && window["kCGWindowAlpha"].is_number() &&
        window["kCGWindowAlpha"].get<double>() == 0)
      continue;
    if (contains(*frame, q)) return *pid;
  }
  return 0;
}

}  // namespace zem::clicks
