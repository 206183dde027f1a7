#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>

#include "permission.h"

using namespace zem;
using namespace zem::recorder;
using namespace std::chrono_literals;

namespace {

struct StandIn {
  void* handle = dlopen(TCC_STANDIN, RTLD_NOW);
  void set(long preflight, int mode) {
    reinterpret_cast<void (*)(long, int)>(dlsym(handle, "standinSet"))(preflight, mode);
  }
  int requests() { return reinterpret_cast<int (*)()>(dlsym(handle, "standinRequests"))(); }
  void answerLate(bool granted) { reinterpret_cast<void (*)(bool)>(dlsym(handle, "standinAnswerLate"))(granted); }
};

std::string ask(const std::string& library, std::chrono::duration<double> limit = 5s) {
  std::vector<std::string> lines;
  permission({library, limit}, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? "" : lines[0];
}

}  // namespace

TEST(Permission, AnswersFromTheConsentLibrary) {
  StandIn standin;
  ASSERT_TRUE(standin.handle) << dlerror();
  struct Case {
    long preflight;
    int mode;
    const char* want;
    int requests;
  } cases[] = {
      {0, 1, "{\"audio\":\"granted\"}\n", 0},   // already granted: nobody is asked
      {1, 0, "{\"audio\":\"denied\"}\n", 0},    // already denied: the user is not asked again
      {2, 0, "{\"audio\":\"granted\"}\n", 1},   // undecided, then allowed
      {2, 1, "{\"audio\":\"denied\"}\n", 1},    // undecided, then refused
      {-1, 0, "{\"audio\":\"granted\"}\n", 1},  // any other value asks too
      {7, 1, "{\"audio\":\"denied\"}\n", 1},
  };
  for (const auto& c : cases) {
    standin.set(c.preflight, c.mode);
    EXPECT_EQ(ask(TCC_STANDIN), c.want) << c.preflight << "/" << c.mode;
    EXPECT_EQ(standin.requests(), c.requests) << c.preflight << "/" << c.mode;
  }
}

TEST(Permission, NoAnswerWithinTheLimitIsDeniedAndALateAnswerIsHarmless) {
  StandIn standin;
  standin.set(2, 2);
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(TCC_STANDIN, 200ms), "{\"audio\":\"denied\"}\n");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 190ms);
  standin.answerLate(true);  // after the command has given up
}

TEST(Permission, UnknownWithoutTheLibraryOrOneOfItsFunctions) {
  StandIn standin;
  standin.set(0, 0);
  EXPECT_EQ(ask("/nonexistent/TCC"), "{\"audio\":\"unknown\"}\n");
  EXPECT_EQ(ask(TCC_STANDIN_NOREQUEST), "{\"audio\":\"unknown\"}\n");
  // The real location, which does not exist on this system.
  std::vector<std::string> lines;
  permission(ConsentService{}, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, std::vector<std::string>{"{\"audio\":\"unknown\"}\n"});
}
