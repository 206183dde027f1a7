#include <atomic>
#include <memory>

#include "common/input_lines.h"
#include "common/input_watch.h"
#include "fnkey.h"

namespace zem::fnkey {

namespace {

// Pastes read and not yet typed. Only the input thread adds to `waiting`,
// up to kPasteLimit; only the main loop takes from it, one paste a turn,
// so that key events queued meanwhile run between pastes.
struct Pastes {
  std::atomic<std::size_t> waiting = 0;
  bool inputEnded = false;  // main loop only
};

// Types one waiting paste, then leaves the next to a later turn of the
// loop; after the last, ends the process if the input has ended.
void typeWaitingPaste(Platform& platform, const std::shared_ptr<Pastes>& pastes) {
  platform.typePaste();
  if (pastes->waiting.fetch_sub(1) > 1) {
    platform.postToMain([&platform, pastes] { typeWaitingPaste(platform, pastes); });
  } else if (pastes->inputEnded) {
    platform.terminate(0);
  }
}

}  // namespace

int runMonitor(Platform& platform, const LineSink& sink, int inputFd) {
  return runMonitor(platform, sink,
                    [inputFd](auto onBytes, auto onEnd) { watchInput(inputFd, std::move(onBytes), std::move(onEnd)); });
}

int runMonitor(Platform& platform, const LineSink& sink, const InputSource& input) {
  bool watched = platform.watchKeys({.key = [&platform, sink](Key key) { handleKey(platform, sink, key); },
                                     .lost = [sink] { say(sink, "no-permission"); }});
  if (!watched) say(sink, "no-permission");

  // `lines` lives in the line reader, used by the input thread alone. Its
  // cap (InputLines::kDefaultLimit) bounds text that never ends a line;
  // kPasteLimit bounds the pastes waiting, whatever the input's length.
  auto lines = std::make_shared<InputLines>();
  auto pastes = std::make_shared<Pastes>();
  input(
      [&platform, lines, pastes](std::string_view bytes) {
        lines->feed(bytes, [&platform, &pastes](std::string_view line) {
          if (line != "paste" || pastes->waiting.load() >= kPasteLimit) return;
          // The loop takes no paste while none waits: the first one starts it.
          if (pastes->waiting.fetch_add(1) == 0)
            platform.postToMain([&platform, pastes] { typeWaitingPaste(platform, pastes); });
        });
      },
      // Through the main loop, after the pastes read before the end.
      [&platform, pastes] {
        platform.postToMain([&platform, pastes] {
          pastes->inputEnded = true;
          if (pastes->waiting.load() == 0) platform.terminate(0);
        });
      });

  platform.run();
  return 0;
}

}  // namespace zem::fnkey
