#include <gtest/gtest.h>

#include "permission.h"
#include "sim/sim_sound_server.h"

using namespace zem;
using namespace zem::recorder;

TEST(Permission, SaysWhatTheServerAnswers) {
  struct Case {
    CaptureAccess access;
    bool reachable;
    const char* want;
  } cases[] = {
      {CaptureAccess::granted, true, "{\"audio\":\"granted\"}\n"},
      {CaptureAccess::denied, true, "{\"audio\":\"denied\"}\n"},
      {CaptureAccess::granted, false, "{\"audio\":\"unknown\"}\n"},
  };
  for (const auto& c : cases) {
    sim::SimSoundServer server;
    server.setAccess(c.access);
    if (!c.reachable) server.lose();
    std::vector<std::string> lines;
    permission(server, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, std::vector<std::string>{c.want});
  }
}
