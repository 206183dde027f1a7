#include "probe.h"
#include "hal_access.h"

namespace zem::recorder {

using namespace hal;

void probe(Hal& hal, int self, const LineSink& sink) {
  Event entries = Event::array();
  for (ObjectID object : list(hal, kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList)) {
    auto pid = static_cast<std::int32_t>(u32(hal, object, kAudioProcessPropertyPID));
    std::uint32_t runningInput = u32(hal, object, kAudioProcessPropertyIsRunningInput);
    std::uint32_t runningOutput = u32(hal, object, kAudioProcessPropertyIsRunningOutput);
    if (pid == self || (runningInput == 0 && runningOutput == 0)) continue;

    Event mics = Event::array();
    if (runningInput != 0) {
      for (ObjectID device : list(hal, object, kAudioProcessPropertyDevices)) {
        if (u32(hal, device, kAudioDevicePropertyDeviceIsRunningSomewhere) == 0) continue;
        if (!streams(hal, device, true)) continue;
        if (auto uid = str(hal, device, kAudioDevicePropertyDeviceUID)) mics.push_back(*uid);
      }
    }
    entries.push_back({{"pid", pid},
                       {"bundle", str(hal, object, kAudioProcessPropertyBundleID).value_or("")},
                       {"mics", mics},
                       {"input", runningInput != 0},
                       {"output", runningOutput != 0}});
  }
  out(sink, {{"mic", entries}});
}

}  // namespace zem::recorder
