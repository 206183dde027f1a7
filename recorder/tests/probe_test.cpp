#include <gtest/gtest.h>

#include "probe.h"
#include "sim/sim_hal.h"

using namespace zem;
using namespace zem::recorder;
using namespace zem::recorder::hal;
using sim::SimHal;

namespace {

constexpr int kSelf = 4242;

Event runProbe(SimHal& hal) {
  std::vector<std::string> lines;
  probe(hal, kSelf, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines.size(), 1u);
  return Event::parse(lines.at(0));
}

Event entry(int pid, const char* bundle, Event mics, bool input, bool output) {
  return {{"pid", pid}, {"bundle", bundle}, {"mics", mics}, {"input", input}, {"output", output}};
}

}  // namespace

TEST(Probe, NothingUsingAudioGivesAnEmptyList) {
  SimHal hal;
  hal.addProcess(10, "com.idle", false, false);
  EXPECT_EQ(runProbe(hal), Event({{"mic", Event::array()}}));
  hal.fail(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList, kAudioHardwareUnspecifiedError);
  EXPECT_EQ(runProbe(hal), Event({{"mic", Event::array()}}));
}

TEST(Probe, ReportsCapturingAndPlayingProcessesWithTheirLiveMicrophones) {
  SimHal hal;
  ObjectID mic = hal.addDevice("mic-uid", "Mic", 1, 0);
  ObjectID idleMic = hal.addDevice("idle-mic", "Idle", 1, 0);
  ObjectID speaker = hal.addDevice("speaker-uid", "Speaker", 0, 1);
  ObjectID headset = hal.addDevice("headset-uid", "Headset", 1, 1);
  ObjectID noUID = hal.addDevice("", "No UID", 1, 0);
  hal.fail(noUID, kAudioDevicePropertyDeviceUID, kAudioHardwareUnspecifiedError);
  for (ObjectID d : {mic, speaker, headset, noUID}) hal.setU32(d, kAudioDevicePropertyDeviceIsRunningSomewhere, 1);

  hal.addProcess(100, "us.zoom.xos", true, true, {mic, idleMic, speaker, headset, noUID, mic});
  hal.addProcess(101, "com.music", false, true, {speaker});
  hal.addProcess(102, "com.player.silent", false, false, {speaker});
  hal.addProcess(kSelf, "zembra.recorder", true, true, {mic});
  hal.addProcess(getppid(), "com.host", false, true, {speaker});
  ObjectID nameless = hal.addProcess(103, std::nullopt, true, false, {mic});
  ObjectID pidless = hal.addProcess(0, "com.pidless", false, true);
  hal.fail(pidless, kAudioProcessPropertyPID, kAudioHardwareUnspecifiedError);
  // A process that is not running input lists no microphones at all.
  hal.addProcess(104, "com.outputonly", false, true, {mic});
  (void)nameless;

  Event want = {
      {"mic",
       {entry(100, "us.zoom.xos", {"mic-uid", "headset-uid", "mic-uid"}, true, true),
        entry(101, "com.music", Event::array(), false, true), entry(getppid(), "com.host", Event::array(), false, true),
        entry(103, "", {"mic-uid"}, true, false), entry(0, "com.pidless", Event::array(), false, true),
        entry(104, "com.outputonly", Event::array(), false, true)}}};
  EXPECT_EQ(runProbe(hal), want);
}

TEST(Probe, PidIsSignedAndRunningFlagsAreAnyNonZeroValue) {
  SimHal hal;
  ObjectID p = hal.addProcess(-5, "neg", false, false);
  hal.setU32(p, kAudioProcessPropertyIsRunningOutput, 0x100);
  EXPECT_EQ(runProbe(hal), Event({{"mic", {entry(-5, "neg", Event::array(), false, true)}}}));
}
