// `clicks` on a Wayland session without an X server: no interface lets an
// ordinary program see clicks on other applications' windows there. The
// ready line still says whether accessibility is on, nothing follows, and
// the command ends with its input, without using the processor meanwhile.
#include <gtest/gtest.h>

#include <thread>

#include "test_support/portal_desktop.h"
#include "test_support/process.h"
#include "test_support/scratch_dir.h"

using namespace zem::test;
using namespace std::chrono_literals;

TEST(ClicksOnWayland, WithoutAnXServerGivesItsReadyLineThenWaitsForItsInput) {
  for (bool accessibility : {true, false}) {
    SCOPED_TRACE(accessibility ? "accessibility on" : "no accessibility bus");
    PortalDesktop desktop(PORTAL_BACKEND, {.portal = false, .accessibility = accessibility});
    ScratchDir state;
    Process::Options options;
    options.env = desktop.env(state.path());  // WAYLAND_DISPLAY set, DISPLAY empty
    options.env["XDG_SESSION_TYPE"] = "wayland";
    Process clicks({ZEM_RECORDER, "clicks"}, options);
    std::string ready = std::string("{\"ax\":") + (accessibility ? "true" : "false") + ",\"ready\":true}";
    EXPECT_EQ(clicks.readLine(10s).value_or("(none)"), ready);
    EXPECT_FALSE(clicks.readLine(1s));
    EXPECT_TRUE(clicks.running());
    clicks.closeStdin();
    EXPECT_EQ(clicks.wait(), 0);
    EXPECT_EQ(clicks.out(), ready + "\n");
    EXPECT_EQ(clicks.err(), "");
    // A monitor spinning without its server would have used the second.
    EXPECT_LT(clicks.usage().userSeconds + clicks.usage().systemSeconds, 0.3);
  }
}
