// The platform as the click monitor sees it: accessibility trust,
// elements and their attributes, the global mouse monitor, the pointer,
// screens, the on-screen window list, applications, the main loop. The
// X11 and AT-SPI platform lives in a module of its own (x11/); tests use
// the simulated one (sim/).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/accessibility_element.h"

namespace zem::clicks {

// The interface this header describes, which the module answers; a module
// built against another version of it is not used. Raise it with every
// change to the types below.
inline constexpr int kClickPlatformInterface = 2;

// The platform's values.
inline constexpr unsigned kLeftMouseDown = 1;
inline constexpr unsigned kRightMouseDown = 3;
inline constexpr std::uint64_t kClickMask = (1u << kLeftMouseDown) | (1u << kRightMouseDown);
inline constexpr std::uint32_t kOnScreenOnly = 1;
inline constexpr std::uint32_t kExcludeDesktopElements = 16;
inline constexpr int kActivationPolicyProhibited = 2;

// A point, or a rectangle by its minimum corner and size.
struct Point {
  double x = 0, y = 0;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
// Whether `r` holds `q` in a top-left space: its top and left edges in,
// its bottom and right edges out.
inline bool contains(const Rect& r, Point q) {
  return r.x <= q.x && q.x < r.x + r.width && r.y <= q.y && q.y < r.y + r.height;
}

struct MouseEvent {
  unsigned type = kLeftMouseDown;
  // When the press happened, in milliseconds of the platform's own event
  // clock (the X server's time, which wraps around after 49.7 days).
  std::uint32_t time = 0;
  // Where the pointer was when the press came in, in the bottom-left
  // space; without it the pointer is read when the press is handled.
  std::optional<Point> location;
};

// A press of the same button within this time and distance of the one
// before counts one click more.
struct DoubleClickLimits {
  std::uint32_t timeMs = 400;
  double distance = 4;
};

// Elements and their attributes' values (common/accessibility_element.h).
using zem::AttributeValue;
using zem::Element;

class ClickPlatform {
 public:
  virtual ~ClickPlatform() = default;

  // Accessibility. Trust, asking the user to grant it where the platform
  // can ask.
  virtual bool isTrustedWithPrompt() = 0;
  virtual bool isTrusted() = 0;
  virtual Element systemWideElement() = 0;
  // 0 and `element` set on success. (x, y) is in the top-left space.
  virtual int elementAtPosition(const Element& systemWide, float x, float y, Element& element) = 0;
  // 0 and `pid` set on success.
  virtual int processOf(const Element& element, std::int32_t& pid) = 0;
  // 0 and `value` set on success; any other result, or an unset `value`,
  // means the attribute is not available.
  virtual int copyAttributeValue(const Element& element, std::string_view attribute,
                                 std::optional<AttributeValue>& value) = 0;

  // Calls `handler` on the main loop with every press of the kinds in
  // `mask` that goes to any application, for the life of the process.
  virtual void addGlobalMonitor(std::uint64_t mask, std::function<void(const MouseEvent&)> handler) = 0;
  // The pointer now, in the bottom-left space.
  virtual Point mouseLocation() = 0;
  // The desktop's double-click time and distance, as they are now.
  virtual DoubleClickLimits doubleClickLimits() = 0;
  // Screen frames in the bottom-left space, the primary screen first.
  virtual std::vector<Rect> screens() = 0;
  // The display name of the running application with this process.
  virtual std::optional<std::string> applicationName(std::int32_t pid) = 0;
  virtual std::optional<std::string> frontmostApplicationName() = 0;
  // Descriptions of the windows, front to back: a JSON array of objects
  // with "kCGWindowBounds" ({"X", "Y", "Width", "Height"}, top-left space),
  // "kCGWindowOwnerPID" and "kCGWindowAlpha". Nothing when unavailable.
  virtual std::optional<nlohmann::json> windowList(std::uint32_t options, std::uint32_t relativeTo) = 0;

  virtual std::int32_t parentProcess() = 0;
  virtual void setActivationPolicy(int policy) = 0;
  // Runs the main loop; returns only once terminate() was called.
  virtual void run() = 0;
  // Ends the process at once with `status` (from any thread).
  virtual void terminate(int status) = 0;
};

}  // namespace zem::clicks
