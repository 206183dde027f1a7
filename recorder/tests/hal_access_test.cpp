#include <gtest/gtest.h>

#include "hal_access.h"
#include "sim/sim_hal.h"

using namespace zem;
using namespace zem::recorder;
using namespace zem::recorder::hal;
using sim::SimHal;

TEST(HalAccess, U32AndStrFallBackToNeutralValues) {
  SimHal hal;
  ObjectID d = hal.addDevice("uid-1", "One", 1, 0);
  hal.setU32(d, kAudioDevicePropertyDeviceIsRunningSomewhere, 7);
  EXPECT_EQ(u32(hal, d, kAudioDevicePropertyDeviceIsRunningSomewhere), 7u);
  hal.fail(d, kAudioDevicePropertyDeviceIsRunningSomewhere, kAudioHardwareUnspecifiedError);
  EXPECT_EQ(u32(hal, d, kAudioDevicePropertyDeviceIsRunningSomewhere), 0u);
  EXPECT_EQ(u32(hal, 999, kAudioDevicePropertyDeviceIsRunningSomewhere), 0u);

  EXPECT_EQ(str(hal, d, kAudioDevicePropertyDeviceUID), "uid-1");
  hal.setText(d, kAudioObjectPropertyName, std::nullopt);  // the read succeeds but yields no text
  EXPECT_EQ(str(hal, d, kAudioObjectPropertyName), std::nullopt);
  // A failing read gives no text, whatever it held.
  hal.setText(d, kAudioObjectPropertyName, "held");
  hal.property(d, kAudioObjectPropertyName).dataStatus = kAudioHardwareUnspecifiedError;
  EXPECT_EQ(str(hal, d, kAudioObjectPropertyName), std::nullopt);
  EXPECT_EQ(str(hal, d, kAudioProcessPropertyBundleID), std::nullopt);
}

TEST(HalAccess, ListCountsWholeEntriesAndNeverReadsTwiceForNothing) {
  SimHal hal;
  ObjectID p = hal.addProcess(10, "a", true, false, {5, 6, 7});
  const std::uint32_t sel = kAudioProcessPropertyDevices;
  EXPECT_EQ(list(hal, p, sel), (std::vector<ObjectID>{5, 6, 7}));

  struct Case {
    const char* what;
    OSStatus sizeStatus;
    std::optional<std::uint32_t> reported;
    OSStatus dataStatus;
    std::vector<ObjectID> want;
    int extraReads;
  } cases[] = {
      {"size query fails", kAudioHardwareUnspecifiedError, std::nullopt, kNoError, {}, 0},
      {"size is 0", kNoError, 0u, kNoError, {}, 0},
      {"size below one entry", kNoError, 3u, kNoError, {}, 0},
      {"size not a multiple of 4", kNoError, 9u, kNoError, {5, 6}, 1},
      {"read fails", kNoError, std::nullopt, kAudioHardwareUnspecifiedError, {}, 1},
      // The list keeps the length the size query gave, even when the read
      // fills fewer entries.
      {"read shorter than size", kNoError, 16u, kNoError, {5, 6, 7, 0}, 1},
  };
  for (const auto& c : cases) {
    sim::Property& prop = hal.property(p, sel);
    prop.sizeStatus = c.sizeStatus;
    prop.reportedSize = c.reported;
    prop.dataStatus = c.dataStatus;
    int before = hal.reads(p, sel);
    EXPECT_EQ(list(hal, p, sel), c.want) << c.what;
    EXPECT_EQ(hal.reads(p, sel) - before, c.extraReads) << c.what;
  }
}

TEST(HalAccess, StreamsLooksAtTheAskedScopeOnly) {
  SimHal hal;
  ObjectID mic = hal.addDevice("mic", "Mic", 1, 0);
  ObjectID both = hal.addDevice("both", "Both", 2, 1);
  ObjectID none = hal.addDevice("none", "None", 0, 0);
  EXPECT_TRUE(streams(hal, mic, true));
  EXPECT_FALSE(streams(hal, mic, false));
  EXPECT_TRUE(streams(hal, both, true));
  EXPECT_TRUE(streams(hal, both, false));
  EXPECT_FALSE(streams(hal, none, true));
  EXPECT_FALSE(streams(hal, none, false));
  hal.fail(both, kAudioDevicePropertyStreams, kAudioHardwareUnspecifiedError, kAudioObjectPropertyScopeInput);
  EXPECT_FALSE(streams(hal, both, true));
  EXPECT_TRUE(streams(hal, both, false));
  EXPECT_EQ(list(hal, mic, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput).size(), 1u);
}

TEST(HalAccess, DefaultDeviceIsZeroWithoutOne) {
  SimHal hal;
  EXPECT_EQ(defaultDevice(hal, kAudioHardwarePropertyDefaultInputDevice), 0u);
  ObjectID mic = hal.addDevice("mic", "Mic", 1, 0);
  hal.setDefaultInput(mic);
  EXPECT_EQ(defaultDevice(hal, kAudioHardwarePropertyDefaultInputDevice), mic);
  hal.fail(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice, kAudioHardwareUnspecifiedError);
  EXPECT_EQ(defaultDevice(hal, kAudioHardwarePropertyDefaultInputDevice), 0u);
}

TEST(HalAccess, DeviceByUIDMatchesExactlyAndSkipsUnreadableDevices) {
  SimHal hal;
  ObjectID unreadable = hal.addDevice("speaker", "Broken", 0, 1);
  hal.fail(unreadable, kAudioDevicePropertyDeviceUID, kAudioHardwareUnspecifiedError);
  ObjectID speaker = hal.addDevice("speaker", "Speaker", 0, 1);
  hal.addDevice("speaker", "Second", 0, 1);
  EXPECT_EQ(deviceByUID(hal, "speaker"), speaker);
  EXPECT_EQ(deviceByUID(hal, "Speaker"), std::nullopt);
  EXPECT_EQ(deviceByUID(hal, "speak"), std::nullopt);
  hal.fail(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioHardwareUnspecifiedError);
  EXPECT_EQ(deviceByUID(hal, "speaker"), std::nullopt);
}

TEST(HalAccess, ProcessObjectsMatchByPrefixInProcessListOrder) {
  SimHal hal;
  ObjectID zoomHelper = hal.addProcess(1, "us.zoom.xos.helper", false, true);
  ObjectID nameless = hal.addProcess(2, std::nullopt, false, true);
  ObjectID zoom = hal.addProcess(3, "us.zoom.xos", true, true);
  ObjectID zoomer = hal.addProcess(4, "us.zoom.xosier", false, false);
  ObjectID teams = hal.addProcess(5, "com.microsoft.teams2", false, true);
  ObjectID upper = hal.addProcess(6, "US.ZOOM.XOS", false, true);
  ObjectID empty = hal.addProcess(7, "", false, true);
  (void)nameless, (void)upper, (void)empty;

  using Ids = std::vector<ObjectID>;
  EXPECT_EQ(processObjects(hal, {"us.zoom.xos"}), (Ids{zoomHelper, zoom, zoomer}));
  EXPECT_EQ(processObjects(hal, {"com.microsoft.teams", "us.zoom.xos", "us.zoom"}),
            (Ids{zoomHelper, zoom, zoomer, teams}));
  EXPECT_EQ(processObjects(hal, {"us.zoom.xos.helper"}), (Ids{zoomHelper}));
  EXPECT_EQ(processObjects(hal, {}), Ids{});
  EXPECT_EQ(processObjects(hal, {"org.nothing"}), Ids{});
}
