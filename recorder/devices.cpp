#include "devices.h"
#include "hal_access.h"

namespace zem::recorder {

using namespace hal;

void devices(Hal& hal, const LineSink& sink) {
  Event inputs = Event::array();
  Event outputs = Event::array();
  for (ObjectID device : list(hal, kAudioObjectSystemObject, kAudioHardwarePropertyDevices)) {
    auto uid = str(hal, device, kAudioDevicePropertyDeviceUID);
    if (!uid) continue;
    auto name = str(hal, device, kAudioObjectPropertyName);
    if (!name) continue;
    if (uid->starts_with(systemAggregatePrefix) || uid->starts_with(zoomUIDPrefix) || *name == ownAggregateName)
      continue;
    Event entry = {{"uid", *uid}, {"name", *name}};
    if (streams(hal, device, true)) inputs.push_back(entry);
    if (streams(hal, device, false)) outputs.push_back(entry);
  }
  auto defaultUID = [&](std::uint32_t selector) {
    ObjectID device = u32(hal, kAudioObjectSystemObject, selector);
    return str(hal, device, kAudioDevicePropertyDeviceUID).value_or("");
  };
  out(sink, {{"inputs", inputs},
             {"outputs", outputs},
             {"defaultInput", defaultUID(kAudioHardwarePropertyDefaultInputDevice)},
             {"defaultOutput", defaultUID(kAudioHardwarePropertyDefaultSystemOutputDevice)}});
}

}  // namespace zem::recorder
