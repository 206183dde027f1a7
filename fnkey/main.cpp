// zem-fnkey: chooses its platform at start (the desktop portals on a
// Wayland session whose portal offers global shortcuts, else X11) and runs
// the push-to-talk monitor on it.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/atspi/accessibility_bus.h"
#include "common/process_policy.h"
#include "early_input.h"
#include "fnkey.h"
#include "platform_choice.h"
#include "portal/application_id.h"
#include "portal/portal_platform.h"
#include "portal/shortcut_trigger.h"
#include "x11/push_to_talk_key.h"
#include "x11/x11_platform.h"

namespace {

using namespace zem;

struct PushToTalkKey {
  std::string name;
  std::uint32_t keysym = 0;
};

// The key ZEM_FNKEY_KEYSYM names, else the default; on the portal a
// modifier cannot be a shortcut. A name that cannot be used gives one line
// on standard error.
PushToTalkKey pushToTalkKey(bool shortcut) {
  PushToTalkKey key{shortcut ? fnkey::portal::kDefaultTrigger : fnkey::x11::kDefaultPushToTalkKey};
  key.keysym = fnkey::x11::keysymNamed(key.name).value_or(0);
  const char* chosen = std::getenv("ZEM_FNKEY_KEYSYM");
  if (!chosen || !*chosen) return key;
  std::optional<std::uint32_t> named = fnkey::x11::keysymNamed(chosen);
  if (!named) {
    writeLine(stderrSink(),
              std::string("zem-fnkey: ZEM_FNKEY_KEYSYM names no X keysym: \"") + chosen + "\"; using " + key.name);
  } else if (shortcut && fnkey::x11::isModifierKeysym(*named)) {
    writeLine(stderrSink(), std::string("zem-fnkey: ZEM_FNKEY_KEYSYM names a modifier, which a desktop shortcut "
                                        "cannot be: \"") +
                                chosen + "\"; using " + key.name);
  } else {
    key = {chosen, *named};
  }
  return key;
}

}  // namespace

int main() {
  applyProcessPolicy();
  // The end of the input ends the program at once while the choice below
  // waits for a portal, which may never answer: nothing has been started
  // yet that must be closed. At any other moment of the start, the monitor
  // takes the end, after saying what the start found.
  enum Start : int { deciding, waitingForPortal, inputEnded };
  std::atomic<int> start{deciding};
  fnkey::EarlyInput input(STDIN_FILENO, [&start] {
    int expected = deciding;
    if (!start.compare_exchange_strong(expected, inputEnded)) ::_exit(0);
  });
  auto takeInput = [&input](auto onBytes, auto onEnd) { input.take(std::move(onBytes), std::move(onEnd)); };
  std::unique_ptr<fnkey::portal::PortalBus> bus;
  std::unique_ptr<fnkey::x11::X11Platform> x;
  PushToTalkKey key;
  fnkey::PlatformChoice choice = fnkey::choosePlatform(
      std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"),
      [&bus, &start] {
        int expected = deciding;
        if (!start.compare_exchange_strong(expected, waitingForPortal)) ::_exit(0);
        atspi::quietGLib();
        bus = fnkey::portal::PortalBus::connect();
        fnkey::PortalOffer offer;
        // A portal that does not answer is asked nothing more.
        if (bus && bus->registerApplication(fnkey::portal::hostApplicationId())) offer = bus->offers();
        start = deciding;
        return offer;
      },
      [&x, &key] {
        key = pushToTalkKey(true);
        x = std::make_unique<fnkey::x11::X11Platform>(key.keysym);
        return x->available();
      });

  if (choice.keys == fnkey::KeySource::x11) {
    if (!x) x = std::make_unique<fnkey::x11::X11Platform>(pushToTalkKey(false).keysym);
    return fnkey::runMonitor(*x, stdoutSink(), takeInput);
  }
  if (key.name.empty()) key = pushToTalkKey(true);
  fnkey::portal::PortalPlatform platform(std::move(bus),
                                         {.trigger = key.name,
                                          .portalKeyboard = choice.paste == fnkey::PasteRoute::portal,
                                          .pasteFallback = choice.paste == fnkey::PasteRoute::xtest ? x.get() : nullptr,
                                          .tokens = {}});
  return fnkey::runMonitor(platform, stdoutSink(), takeInput);
}
