// A platform scripted by tests: trust, the frontmost application and its
// accessibility attributes are set by the test; key events are fed in;
// keystrokes posted are recorded. Everything runs on the simulated main
// loop, which runMonitor() runs on the caller's thread.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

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
  bool trusted = true;
  std::optional<RunningApplication> front;
  // Elements are numbered: element(n) is the same object each time.
  Element element(int number);
  std::map<std::int32_t, int> applications;  // process → its element's number
  struct Answer {
    int result = 0;
    std::optional<AttributeValue> value;
  };
  // An attribute not listed here answers kAttributeUnsupported.
  std::map<std::pair<int, std::string>, Answer> attributes;  // by element number
  // Keyboard events that cannot be created: key down, key up.
  bool failDown = false, failUp = false;

  // What happened.
  struct Keystroke {
    std::uint16_t keyCode;
    bool down;
    std::uint64_t flags;
    bool operator==(const Keystroke&) const = default;
  };
  std::vector<Keystroke> posted;
  std::optional<int> activationPolicy;
  bool monitorInstalled() const { return static_cast<bool>(monitor_); }

  // From the test's thread: hands `event` to the monitor on the loop when
  // its kind is in the monitor's mask, and waits until it was handled.
  void sendKey(const KeyEvent& event);
  // The same without waiting: the event is queued behind what the loop
  // has already been given.
  void queueKey(const KeyEvent& event);
  // From the test's thread: runs `work` on the loop and waits for it.
  void sync(const std::function<void()>& work);
  // From the test's thread: waits until the loop has ended with a status.
  std::optional<int> waitForEnd(std::chrono::milliseconds timeout);

  bool isProcessTrusted() override { return trusted; }
  Element applicationElement(std::int32_t processIdentifier) override;
  int copyAttributeValue(const Element& element, std::string_view attribute,
                         std::optional<AttributeValue>& value) override;
  std::optional<RunningApplication> frontmostApplication() override { return front; }
  void addGlobalMonitor(std::uint64_t mask, std::function<void(const KeyEvent&)> handler) override;
  bool postKeyboardEvent(std::uint16_t keyCode, bool down, std::uint64_t flags) override;
  void setActivationPolicy(int policy) override { activationPolicy = policy; }
  void postToMain(std::function<void()> work) override;
  void run() override { loop_.run(); }
  void terminate(int status) override;

 private:
  void deliver(const KeyEvent& event);
  std::map<int, Element> elements_;

  MainLoop loop_;
  std::uint64_t mask_ = 0;
  std::function<void(const KeyEvent&)> monitor_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<int> status_;
  int posting_ = 0;
  std::condition_variable posted_;
};

}  // namespace zem::fnkey::sim
