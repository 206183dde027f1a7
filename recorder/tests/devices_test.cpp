#include <gtest/gtest.h>

#include "devices.h"
#include "sim/sim_hal.h"

using namespace zem;
using namespace zem::recorder;
using namespace zem::recorder::hal;
using sim::SimHal;

namespace {

Event runDevices(SimHal& hal) {
  std::vector<std::string> lines;
  devices(hal, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines.size(), 1u);
  return Event::parse(lines.at(0));
}

Event entry(const char* uid, const char* name) { return {{"uid", uid}, {"name", name}}; }

}  // namespace

TEST(Devices, ListsInputsAndOutputsInDeviceOrderWithFilters) {
  SimHal hal;
  ObjectID mic = hal.addDevice("BuiltInMic", "MacBook Microphone", 1, 0);
  hal.addDevice("BuiltInSpeaker", "MacBook Speakers", 0, 1);
  hal.addDevice("Interface", "USB Interface", 2, 2);
  hal.addDevice("Silent", "No streams", 0, 0);
  ObjectID sysAggregate = hal.addDevice("CADefaultDeviceAggregate-1234-0", "Default Aggregate", 1, 1);
  hal.addDevice("zoom.us.zoomaudiodevice.001", "ZoomAudioDevice", 1, 1);
  hal.addDevice("C7A1B2C3-0000-4000-8000-000000000001", "Zembra recorder", 1, 0);
  hal.addDevice("Z1", "Zembra recorder 2", 1, 0);
  hal.addDevice("Z2", "zembra recorder", 0, 1);
  ObjectID noUID = hal.addDevice("x", "No UID", 1, 1);
  hal.fail(noUID, kAudioDevicePropertyDeviceUID, kAudioHardwareUnspecifiedError);
  ObjectID noName = hal.addDevice("y", "No Name", 1, 1);
  hal.setText(noName, kAudioObjectPropertyName, std::nullopt);
  // Defaults are reported even when the filters leave them out of the lists.
  hal.setDefaultInput(mic);
  hal.setDefaultOutput(sysAggregate);

  Event want = {
      {"inputs",
       {entry("BuiltInMic", "MacBook Microphone"), entry("Interface", "USB Interface"),
        entry("Z1", "Zembra recorder 2")}},
      {"outputs",
       {entry("BuiltInSpeaker", "MacBook Speakers"), entry("Interface", "USB Interface"),
        entry("Z2", "zembra recorder")}},
      {"defaultInput", "BuiltInMic"},
      {"defaultOutput", "CADefaultDeviceAggregate-1234-0"},
  };
  EXPECT_EQ(runDevices(hal), want);
}

TEST(Devices, ReadsTheSystemOutputDefaultNotTheGeneralOne) {
  SimHal hal;
  ObjectID a = hal.addDevice("a", "A", 0, 1);
  ObjectID b = hal.addDevice("b", "B", 0, 1);
  hal.setU32(kAudioObjectSystemObject, fourCC("dOut"), a);
  hal.setDefaultOutput(b);
  EXPECT_EQ(runDevices(hal)["defaultOutput"], "b");
}

TEST(Devices, FailedReadsGiveEmptyListsAndEmptyDefaults) {
  SimHal empty;
  EXPECT_EQ(
      runDevices(empty),
      Event({{"inputs", Event::array()}, {"outputs", Event::array()}, {"defaultInput", ""}, {"defaultOutput", ""}}));

  SimHal broken;
  ObjectID mic = broken.addDevice("mic", "Mic", 1, 0);
  broken.setDefaultInput(mic);
  broken.fail(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioHardwareUnspecifiedError);
  broken.fail(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultSystemOutputDevice,
              kAudioHardwareUnspecifiedError);
  Event got = runDevices(broken);
  EXPECT_EQ(got["inputs"], Event::array());
  EXPECT_EQ(got["defaultInput"], "mic");
  EXPECT_EQ(got["defaultOutput"], "");
}
