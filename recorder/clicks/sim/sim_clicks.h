// A click platform scripted by tests: screens, window stacks, applications
// and accessibility trees are given by the test, presses are fed in, and
// what the logic reads of the elements is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "click_platform.h"
#include "common/main_loop.h"

namespace zem::clicks::sim {

class SimClickPlatform final : public ClickPlatform {
 public:
  SimClickPlatform() = default;
  ~SimClickPlatform() override;

  // An element of the accessibility tree.
  struct Node {
    std::optional<std::int32_t> pid;
    std::optional<Role> role;
    std::map<Text, std::string> texts;
    Element parent;
    std::optional<std::string> windowTitle;
  };

  // The script.
  bool accessibility = true;
  std::vector<Rect> screenList;
  std::vector<StackedWindow> windows;
  std::map<std::int32_t, std::string> applicationNames;
  std::optional<std::string> frontName;
  std::int32_t host = 1;
  Element found;  // what is found at any point
  // How long finding it takes: a slow application.
  std::chrono::milliseconds elementAtDelay{0};
  DoubleClickLimits limits;

  // A new element: its role, texts and parent, in process `pid`.
  Element add(std::optional<Role> role, std::map<Text, std::string> texts = {}, Element parent = nullptr,
              std::optional<std::int32_t> pid = 42);
  Node& node(const Element& element);

  // What the logic asked: each element's texts (by the element's node), and
  // where it looked for one.
  std::vector<std::pair<const Node*, Text>> textReads;
  std::optional<Point> askedAt;

  // From the test's thread, while clicks() runs: a press, handled before
  // this returns.
  void press(const Press& press);
  // The same, returning at once: presses queue behind the one handled.
  void queuePress(const Press& press);
  // Returns once the presses posted before it are handled.
  void settle();
  std::optional<int> waitForEnd(std::chrono::milliseconds timeout);

  bool accessibilityEnabled() override { return accessibility; }
  void watchPresses(std::function<void(const Press&)> handler) override { handler_ = std::move(handler); }
  DoubleClickLimits doubleClickLimits() override { return limits; }
  std::vector<Rect> screens() override { return screenList; }
  std::vector<StackedWindow> windowStack() override { return windows; }
  std::int32_t hostProcess() override { return host; }
  std::optional<std::string> applicationName(std::int32_t pid) override;
  std::optional<std::string> frontApplicationName() override { return frontName; }
  Element elementAt(Point at) override;
  std::optional<std::int32_t> processOf(const Element& element) override { return node(element).pid; }
  std::optional<Role> roleOf(const Element& element) override { return node(element).role; }
  std::optional<std::string> textOf(const Element& element, Text text) override;
  Element parentOf(const Element& element) override { return node(element).parent; }
  std::optional<std::string> windowTitleOf(const Element& element) override { return node(element).windowTitle; }
  void run() override { loop_.run(); }
  void terminate(int status) override;

 private:
  std::vector<std::shared_ptr<Node>> nodes_;
  MainLoop loop_;
  std::function<void(const Press&)> handler_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<int> status_;
  bool terminating_ = false;
};

}  // namespace zem::clicks::sim
