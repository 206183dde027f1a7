#include "clicks.h"

namespace zem::clicks {

std::int32_t windowOwner(ClickPlatform& platform, Point q) {
  for (const StackedWindow& window : platform.windowStack()) {
    // A window that names no process, or that is fully transparent, never
    // counts.
    if (!window.pid || window.opacity == 0.0) continue;
    if (contains(window.bounds, q)) return *window.pid;
  }
  return 0;
}

}  // namespace zem::clicks
