#include "devices.h"

namespace zem::recorder {

void devices(SoundServer& server, const LineSink& sink) {
  Event inputs = Event::array();
  Event outputs = Event::array();
  std::string defaultInput, defaultOutput;
  if (auto state = server.state()) {
    for (const SoundDevice& device : state->devices) {
      if (device.id.starts_with(systemAggregatePrefix) || device.id.starts_with(zoomUIDPrefix) ||
          device.name == ownAggregateName)
        continue;
      (device.direction == Direction::input ? inputs : outputs).push_back({{"uid", device.id}, {"name", device.name}});
    }
    // The defaults are named even when the filters leave them out.
    defaultInput = state->defaultInput;
    defaultOutput = state->defaultOutput;
  }
  out(sink,
      {{"inputs", inputs}, {"outputs", outputs}, {"defaultInput", defaultInput}, {"defaultOutput", defaultOutput}});
}

}  // namespace zem::recorder
