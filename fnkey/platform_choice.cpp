#include "platform_choice.h"

#include <cstring>

namespace zem::fnkey {

bool isWaylandSession(const char* waylandDisplay, const char* sessionType) {
  return (waylandDisplay && *waylandDisplay) || (sessionType && std::strcmp(sessionType, "wayland") == 0);
}

PlatformChoice choosePlatform(const char* waylandDisplay, const char* sessionType,
                              const std::function<PortalOffer()>& askPortal, const std::function<bool()>& xAvailable) {
  if (!isWaylandSession(waylandDisplay, sessionType)) return {KeySource::x11, PasteRoute::xtest};
  PortalOffer offer = askPortal();
  if (!offer.shortcuts) return {KeySource::x11, PasteRoute::xtest};
  if (offer.keyboard) return {KeySource::portal, PasteRoute::portal};
  return {KeySource::portal, xAvailable() ? PasteRoute::xtest : PasteRoute::none};
}

}  // namespace zem::fnkey
