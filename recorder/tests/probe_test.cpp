#include <gtest/gtest.h>

#include <unistd.h>

#include "probe.h"
#include "sim/sim_sound_server.h"

using namespace zem;
using namespace zem::recorder;
using sim::SimSoundServer;

namespace {

constexpr int kSelf = 4242;

Event runProbe(SimSoundServer& server) {
  std::vector<std::string> lines;
  probe(server, kSelf, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines.size(), 1u);
  return Event::parse(lines.at(0));
}

Event entry(int pid, const char* bundle, Event mics, bool input, bool output) {
  return {{"pid", pid}, {"bundle", bundle}, {"mics", mics}, {"input", input}, {"output", output}};
}

}  // namespace

TEST(Probe, NothingUsingSoundOrNoServerGivesAnEmptyList) {
  SimSoundServer server;
  server.addClient(10, "com.idle", false, false);
  EXPECT_EQ(runProbe(server), Event({{"mic", Event::array()}}));
  server.lose();
  EXPECT_EQ(runProbe(server), Event({{"mic", Event::array()}}));
}

TEST(Probe, ReportsCapturingAndPlayingProcessesWithTheirRunningMicrophones) {
  SimSoundServer server;
  server.addDevice("mic", "Mic", Direction::input);
  server.addDevice("idle-mic", "Idle", Direction::input);
  server.addDevice("speaker", "Speaker", Direction::output);
  server.addDevice("headset", "Headset", Direction::input);
  for (const char* running : {"mic", "speaker", "headset"}) server.setRunning(running, true);

  // A running output (a capture of its sound) is no microphone, an idle
  // input neither; a device no longer there is left out.
  server.addClient(100, "us.zoom.xos", true, true, {"mic", "idle-mic", "speaker", "headset", "gone"});
  server.addClient(101, "com.music", false, true, {"speaker"});
  server.addClient(102, "com.player.silent", false, false, {"speaker"});
  // The probing process never appears; its host does.
  server.addClient(kSelf, "zembra.recorder", true, true, {"mic"});
  server.addClient(getppid(), "com.host", false, true, {"speaker"});
  server.addClient(103, "", true, false, {"mic"});
  // A client that does not say which process it is.
  server.addClient(0, "com.pidless", false, true);
  // A process that is not capturing lists no microphones at all.
  server.addClient(104, "com.outputonly", false, true, {"mic"});

  Event want = {
      {"mic",
       {entry(100, "us.zoom.xos", {"mic", "headset"}, true, true), entry(101, "com.music", Event::array(), false, true),
        entry(getppid(), "com.host", Event::array(), false, true), entry(103, "", {"mic"}, true, false),
        entry(0, "com.pidless", Event::array(), false, true),
        entry(104, "com.outputonly", Event::array(), false, true)}}};
  EXPECT_EQ(runProbe(server), want);
}
