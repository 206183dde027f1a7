// A platform scripted by tests: whether keys can be watched and the
// application in front are set by the test; keys are fed in; pastes typed
// are counted. Everything runs on the simulated main loop, which
// runMonitor() runs on the caller's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "common/main_loop.h"
#include "platform.h"

namespace zem::fnkey::sim {

class SimPlatform final : public Platform {
 public:
  SimPlatform() = default;
  // Waits for posts still under way from other threads (the input
  // watcher's, which outlives the monitor).
  ~SimPlatform() override;

  // The script. Set before the loop runs, or from work run on it (sync()).
  bool watchable = true;  // whether watchKeys() can watch (keys are fed in either way)
  FrontApplication front;

  // What happened, read on the loop (sync()) or once it has ended.
  int pastes = 0;
  bool watching() const { return static_cast<bool>(watch_.key); }

  // From the test's thread: hands `key` to the watcher on the loop and
  // waits until it was handled.
  void sendKey(Key key);
  // The same without waiting: the key is queued behind what the loop has
  // already been given.
  void queueKey(Key key);
  // From the test's thread: the desktop withdraws the watching.
  void loseKeys();
  // From the test's thread: runs `work` on the loop and waits for it.
  void sync(const std::function<void()>& work);
  // From the test's thread: waits until the loop has ended with a status.
  std::optional<int> waitForEnd(std::chrono::milliseconds timeout);

  bool watchKeys(KeyWatch watch) override;
  FrontApplication frontApplication() override { return front; }
  void typePaste() override { ++pastes; }
  void postToMain(std::function<void()> work) override;
  void run() override { loop_.run(); }
  void terminate(int status) override;

 private:
  MainLoop loop_;
  KeyWatch watch_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<int> status_;
  int posting_ = 0;
  std::condition_variable posted_;
};

}  // namespace zem::fnkey::sim
