#include "probe.h"

namespace zem::recorder {

void probe(SoundServer& server, int self, const LineSink& sink) {
  Event entries = Event::array();
  if (auto state = server.state()) {
    for (const SoundClient& client : state->clients) {
      if (client.pid == self || (!client.capturing && !client.playing)) continue;
      // The microphones it captures from that are running now.
      Event mics = Event::array();
      if (client.capturing) {
        for (const std::string& id : client.devices) {
          const SoundDevice* device = findDevice(*state, id);
          if (device && device->direction == Direction::input && device->running) mics.push_back(id);
        }
      }
      entries.push_back({{"pid", client.pid},
                         {"bundle", client.appId},
                         {"mics", mics},
                         {"input", client.capturing},
                         {"output", client.playing}});
    }
  }
  out(sink, {{"mic", entries}});
}

}  // namespace zem::recorder
