// The serial queue, the main loop and the threading checks.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/checks.h"
#include "common/main_loop.h"
#include "common/serial_queue.h"

using namespace zem;

TEST(SerialQueue, RunsWorkFromManyThreadsOneAtATimeInSubmissionOrderOnItsOwnThread) {
  SerialQueue queue("zem-test.queue");
  std::vector<int> seen;  // only ever touched on the queue
  std::atomic<int> inside{0};
  bool overlapped = false, offQueue = false;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < 250; ++i)
        queue.async([&, value = p * 1000 + i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          if (!queue.isCurrent()) offQueue = true;
          seen.push_back(value);
          inside.fetch_sub(1);
        });
    });
  for (auto& t : producers) t.join();
  std::size_t count = 0;
  queue.sync([&] { count = seen.size(); });
  EXPECT_EQ(count, 1000u);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(offQueue);
  EXPECT_FALSE(queue.isCurrent());
  // Each producer's items keep their order.
  for (int p = 0; p < 4; ++p) {
    int last = -1;
    for (int v : seen)
      if (v / 1000 == p) {
        EXPECT_GT(v, last);
        last = v;
      }
  }
}

TEST(SerialQueue, DestructionRunsWhatIsStillQueued) {
  int ran = 0;
  {
    SerialQueue queue("zem-test.drain");
    for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran, 100);
}

TEST(MainLoop, RunsPostedWorkAndSignalsOnItsOwnThreadUntilStopped) {
  MainLoop loop;
  std::vector<std::string> happened;
  bool allOnLoop = true;
  loop.onSignal(SIGUSR1, [&] {
    allOnLoop = allOnLoop && loop.isCurrent();
    happened.push_back("signal");
    loop.post([&] {
      happened.push_back("after");
      loop.stop();
    });
  });
  std::thread other([&] {
    loop.post([&] {
      allOnLoop = allOnLoop && loop.isCurrent();
      happened.push_back("posted");
      ::raise(SIGUSR1);  // on a thread of the process: the loop takes it
    });
  });
  loop.run();
  other.join();
  EXPECT_EQ(happened, (std::vector<std::string>{"posted", "signal", "after"}));
  EXPECT_TRUE(allOnLoop);
  EXPECT_FALSE(loop.isCurrent());
}

// Once the loop is gone, a signal it took is ignored, never back to its
// default action (which would end this process).
TEST(MainLoop, ASignalItTookIsIgnoredOnceItIsGone) {
  int handled = 0;
  {
    MainLoop loop;
    loop.onSignal(SIGUSR2, [&] {
      ++handled;
      loop.stop();
    });
    ::raise(SIGUSR2);
    loop.run();
  }
  ::raise(SIGUSR2);
  ::raise(SIGUSR2);
  EXPECT_EQ(handled, 1);
}

#if defined(ZEM_CHECKS)
TEST(ThreadingChecks, BrokenContractsEndTheProcessWithAnExplanation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SerialQueue queue("zem-test.self");
        queue.sync([&] { queue.sync([] {}); });
      },
      "threading contract broken: SerialQueue::sync called from its own queue");
  EXPECT_DEATH(
      {
        ThreadAffinity affinity;
        ZEM_CHECK(affinity.holds(), "one thread only");
        std::thread([&] { ZEM_CHECK(affinity.holds(), "one thread only"); }).join();
      },
      "threading contract broken: one thread only");
  ThreadAffinity affinity;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(affinity.holds());
}
#endif
