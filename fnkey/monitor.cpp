#include <memory>

#include "common/input_lines.h"
#include "common/input_watch.h"
#include "fnkey.h"

namespace zem::fnkey {

void pressPaste(Platform& platform) {
  // A half that cannot be created is skipped; the other is still posted.
  platform.postKeyboardEvent(kPasteKeyCode, true, kCommandFlag);
  platform.postKeyboardEvent(kPasteKeyCode, false, kCommandFlag);
}

int runMonitor(Platform& platform, const LineSink& sink, int inputFd) {
  if (!platform.isProcessTrusted()) say(sink, "no-permission");
  platform.addGlobalMonitor(kEventMask, [&platform, sink](const KeyEvent& event) { handleKeyEvent(platform, sink, event); });

  // `pending` lives in the line reader, used by the input thread alone. Its
  // cap (InputLines::kDefaultLimit) bounds text that never ends a line.
  auto pending = std::make_shared<InputLines>();
  watchInput(
      inputFd,
      [&platform, pending](std::string_view bytes) {
        pending->feed(bytes, [&platform](std::string_view line) {
          if (line == "paste") platform.postToMain([&platform] { pressPaste(platform); });
        });
      },
      // Through the main loop, so that every "paste" read before the end
      // is posted before the process ends.
      [&platform] { platform.postToMain([&platform] { platform.terminate(0); }); });

  platform.setActivationPolicy(kActivationPolicyProhibited);
  platform.run();
  return 0;
}

}  // namespace zem::fnkey
