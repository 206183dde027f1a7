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

}  // namespace

std::string frontInfo(Platform& platform) {
  FrontApplication front = platform.frontApplication();
  return clean(std::move(front.id)) + "\t" + clean(firstGraphemes(front.windowTitle, kTitleLimit));
}

}  // namespace zem::fnkey
