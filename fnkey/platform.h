// The platform as zem-fnkey's logic sees it: accessibility trust and
// attributes, the global key monitor, the frontmost application, posting
// keystrokes and the main loop. main.cpp chooses the X11 platform; tests use
// the simulated one (sim/).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/accessibility_element.h"

namespace zem::fnkey {

// The platform's values.
inline constexpr unsigned kKeyDown = 10;
inline constexpr unsigned kFlagsChanged = 12;
// Key-down plus flags-changed events.
inline constexpr std::uint64_t kEventMask = (1u << kKeyDown) | (1u << kFlagsChanged);
inline constexpr std::uint16_t kEscapeKeyCode = 53;
inline constexpr std::uint16_t kFunctionKeyCode = 63;
inline constexpr std::uint16_t kPasteKeyCode = 9;  // the V key position
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr std::uint64_t kFunctionFlag = 0x800000;
// No Dock icon, no menu bar, never active.
inline constexpr int kActivationPolicyProhibited = 2;

// A keyboard event as the global monitor hands it over.
struct KeyEvent {
  unsigned type = 0;  // kKeyDown or kFlagsChanged
  std::uint16_t keyCode = 0;
  std::uint64_t modifierFlags = 0;
};

struct RunningApplication {
  std::int32_t processIdentifier = 0;
  std::optional<std::string> bundleIdentifier;
};

// Elements and their attributes' values (common/accessibility_element.h).
using zem::AttributeValue;
using zem::Element;

class Platform {
 public:
  virtual ~Platform() = default;

  // True when the process may observe and drive other applications.
  virtual bool isProcessTrusted() = 0;
  // The accessibility element of the application with this process.
  virtual Element applicationElement(std::int32_t processIdentifier) = 0;
  // 0 and `value` set on success; any other result, or an unset `value`,
  // means the attribute is not available.
  virtual int copyAttributeValue(const Element& element, std::string_view attribute,
                                 std::optional<AttributeValue>& value) = 0;
  // The application in front, if any.
  virtual std::optional<RunningApplication> frontmostApplication() = 0;

  // Calls `handler` on the main loop with every event of the kinds in `mask`
  // that goes to any application, for the life of the process. A failure to
  // install is not reported.
  virtual void addGlobalMonitor(std::uint64_t mask, std::function<void(const KeyEvent&)> handler) = 0;

  // Creates a keyboard event for the key code and direction, sets its
  // modifier flags to exactly `flags`, and posts it to whatever application
  // is in front. False, with nothing posted, when the event could not be
  // created.
  virtual bool postKeyboardEvent(std::uint16_t keyCode, bool down, std::uint64_t flags) = 0;

  virtual void setActivationPolicy(int policy) = 0;
  // Runs `work` on the main loop, after what was posted before it.
  virtual void postToMain(std::function<void()> work) = 0;
  // Runs the main loop; returns only once terminate() was called.
  virtual void run() = 0;
  // Ends the process at once with `status`.
  virtual void terminate(int status) = 0;
};

}  // namespace zem::fnkey
