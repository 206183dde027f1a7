// The sound platform on a real server of the test's own, where the server
// is made to fail at the worst moments.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <thread>

#include "hal_access.h"
#include "pulse/pulse_hal.h"
#include "test_support/sound_server.h"

using namespace zem;
using namespace zem::recorder;
using namespace zem::recorder::hal;
using namespace std::chrono_literals;

namespace {

// The server the platform reaches through the environment, as the program
// does.
struct ServerForThisProcess {
  test::SoundServer server;
  ServerForThisProcess() { ::setenv("PULSE_SERVER", server.env().at("PULSE_SERVER").c_str(), 1); }
};

OSStatus askForDevices(Hal& hal) {
  std::uint32_t size = 0;
  return hal.getPropertyDataSize(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices), size);
}

}  // namespace

// The loop thread gives a dead connection up while the main thread waits
// for the server's answer on it: the wait ends with an error, and nothing
// touches the connection that was given up.
TEST(PulseHal, AServerThatDiesWhileAQuestionWaitsGivesAnErrorAndIsSoughtAgain) {
  ServerForThisProcess fixture;
  pulse::PulseHal hal;
  ASSERT_EQ(askForDevices(hal), kNoError);
  int changes = 0;
  ListenerID id = 0;
  ASSERT_EQ(hal.addPropertyListener(
                kAudioObjectSystemObject, addr(kAudioHardwarePropertyServiceRestarted), [&] { ++changes; }, id),
            kNoError);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // A frozen server takes the question and answers nothing; it dies
    // while the question waits.
    fixture.server.freeze();
    std::thread crash([&] {
      std::this_thread::sleep_for(300ms);
      fixture.server.crash();
    });
    EXPECT_EQ(askForDevices(hal), kAudioHardwareNotRunningError);
    crash.join();
    fixture.server.start();
    // Sought again in the background: answered once the server is back.
    OSStatus status = kAudioHardwareNotRunningError;
    for (int i = 0; i < 50 && status != kNoError; ++i) {
      std::this_thread::sleep_for(100ms);
      status = askForDevices(hal);
    }
    EXPECT_EQ(status, kNoError) << "connected again";
  }
  hal.removePropertyListener(id);
}
