#include <gtest/gtest.h>

#include "devices.h"
#include "sim/sim_sound_server.h"

using namespace zem;
using namespace zem::recorder;
using sim::SimSoundServer;

namespace {

Event runDevices(SimSoundServer& server) {
  std::vector<std::string> lines;
  devices(server, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines.size(), 1u);
  return Event::parse(lines.at(0));
}

Event entry(const char* uid, const char* name) { return {{"uid", uid}, {"name", name}}; }

}  // namespace

TEST(Devices, ListsInputsAndOutputsInTheServersOrderWithFilters) {
  SimSoundServer server;
  server.addDevice("alsa_output.speaker", "Speakers", Direction::output);
  server.addDevice("CADefaultDeviceAggregate-1234-0", "Default Aggregate", Direction::output);
  server.addDevice("alsa_input.mic", "Built-in Microphone", Direction::input);
  server.addDevice("zoom.us.zoomaudiodevice.001", "ZoomAudioDevice", Direction::input);
  server.addDevice("bluez_output.headset", "Headset", Direction::output);
  server.addDevice("recorder-device", "Zembra recorder", Direction::input);
  // Only the whole name, as it is written, is left out.
  server.addDevice("z1", "Zembra recorder 2", Direction::input);
  server.addDevice("z2", "zembra recorder", Direction::output);
  server.addDevice("bluez_input.headset", "", Direction::input);
  // Defaults are reported even when the filters leave them out of the lists.
  server.setDefaultInput("alsa_input.mic");
  server.setDefaultOutput("CADefaultDeviceAggregate-1234-0");

  Event want = {
      {"inputs",
       {entry("alsa_input.mic", "Built-in Microphone"), entry("z1", "Zembra recorder 2"),
        entry("bluez_input.headset", "")}},
      {"outputs",
       {entry("alsa_output.speaker", "Speakers"), entry("bluez_output.headset", "Headset"),
        entry("z2", "zembra recorder")}},
      {"defaultInput", "alsa_input.mic"},
      {"defaultOutput", "CADefaultDeviceAggregate-1234-0"},
  };
  EXPECT_EQ(runDevices(server), want);
}

TEST(Devices, NoServerOrNoDevicesGiveEmptyListsAndEmptyDefaults) {
  const Event empty = {
      {"inputs", Event::array()}, {"outputs", Event::array()}, {"defaultInput", ""}, {"defaultOutput", ""}};
  SimSoundServer bare;
  EXPECT_EQ(runDevices(bare), empty);
  SimSoundServer gone;
  gone.addDevice("mic", "Mic", Direction::input);
  gone.setDefaultInput("mic");
  gone.lose();
  EXPECT_EQ(runDevices(gone), empty);
}
