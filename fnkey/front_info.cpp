#include <algorithm>

#include "common/graphemes.h"
#include "fnkey.h"

namespace zem::fnkey {

namespace {

// Tabs, then line feeds, become spaces: the host splits a "down" line at
// its tabs.
std::string clean(std::string text) {
  std::replace(text.begin(), text.end(), '\t', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string focusedWindowTitle(Platform& platform, std::int32_t processIdentifier) {
  Element application = platform.applicationElement(processIdentifier);
  std::optional<AttributeValue> window;
  if (platform.copyAttributeValue(application, "AXFocusedWindow", window) != 0 || !window) return {};
  const Element* windowElement = std::get_if<Element>(&*window);
  if (!windowElement) return {};
  std::optional<AttributeValue> title;
  if (platform.copyAttributeValue(*windowElement, "AXTitle", title) != 0 || !title) return {};
  const std::string* text = std::get_if<std::string>(&*title);
  return text ? *text : std::string();
}

}  // namespace

std::string frontInfo(Platform& platform) {
  std::optional<RunningApplication> application = platform.frontmostApplication();
  if (!application) return "\t";
  std::string title = focusedWindowTitle(platform, application->processIdentifier);
  std::string bundle = application->bundleIdentifier.value_or("");
  return clean(std::move(bundle)) + "\t" + clean(firstGraphemes(title, kTitleLimit));
}

}  // namespace zem::fnkey
