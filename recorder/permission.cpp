#include "permission.h"

namespace zem::recorder {

void permission(SoundServer& server, const LineSink& sink) {
  const char* text = "unknown";
  switch (server.captureAccess()) {
    case CaptureAccess::granted:
      text = "granted";
      break;
    case CaptureAccess::denied:
      text = "denied";
      break;
    case CaptureAccess::unknown:
      break;
  }
  out(sink, {{"audio", text}});
}

}  // namespace zem::recorder
