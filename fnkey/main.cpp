// zem-fnkey: wires the X11 platform to the push-to-talk monitor.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/process_policy.h"
#include "fnkey.h"
#include "x11/push_to_talk_key.h"
#include "x11/x11_platform.h"

int main() {
  using namespace zem;
  applyProcessPolicy();
  std::string name = fnkey::x11::kDefaultPushToTalkKey;
  std::optional<std::uint32_t> keysym = fnkey::x11::keysymNamed(name);
  if (const char* chosen = std::getenv("ZEM_FNKEY_KEYSYM"); chosen && *chosen) {
    if (auto named = fnkey::x11::keysymNamed(chosen)) {
      keysym = named;
    } else {
      writeLine(stderrSink(), std::string("zem-fnkey: ZEM_FNKEY_KEYSYM names no X keysym: \"") + chosen +
                                  "\"; using " + name);
    }
  }
  fnkey::x11::X11Platform platform(keysym.value_or(0));
  return fnkey::runMonitor(platform, stdoutSink(), STDIN_FILENO);
}
