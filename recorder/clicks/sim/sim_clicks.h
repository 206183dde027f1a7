// A click platform scripted by tests: screens, the pointer, window lists,
// applications and accessibility trees are given by the test, presses are
// fed in, and the attribute reads are recorded.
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
  struct Answer {
    int result = 0;
    std::optional<AttributeValue> value;
  };
  struct Node {
    std::optional<std::int32_t> pid;
    std::map<std::string, Answer> attributes;  // a missing one answers kAttributeUnsupported
  };

  // The script.
  bool trusted = true;
  std::vector<Rect> screenList;
  Point pointer;
  std::optional<nlohmann::json> windows = nlohmann::json::array();
  std::map<std::int32_t, std::string> applicationNames;
  std::optional<std::string> frontmostName;
  std::int32_t parent = 1;
  int elementAtResult = 0;
  Element elementAt;  // what the system-wide element finds anywhere
  // How long the element-at-position request takes: a slow application.
  std::chrono::milliseconds elementAtDelay{0};
  DoubleClickLimits limits;

  // A new element; `text` attributes become texts, `parent` its AXParent.
  Element add(std::map<std::string, std::string> texts = {}, Element parent = nullptr,
              std::optional<std::int32_t> pid = 42);
  Node& node(const Element& element);

  // What the logic asked.
  std::vector<std::pair<const Node*, std::string>> reads;
  std::optional<Point> askedAt;
  int promptCount = 0;
  std::optional<int> activationPolicy;

  // From the test's thread, while clicks() runs: a press, handled before
  // this returns.
  void press(const MouseEvent& event);
  // The same, returning at once: presses queue behind the one handled.
  void queuePress(const MouseEvent& event);
  std::optional<int> waitForEnd(std::chrono::milliseconds timeout);

  bool isTrustedWithPrompt() override;
  bool isTrusted() override { return trusted; }
  Element systemWideElement() override;
  int elementAtPosition(const Element& systemWide, float x, float y, Element& element) override;
  int processOf(const Element& element, std::int32_t& pid) override;
  int copyAttributeValue(const Element& element, std::string_view attribute,
                         std::optional<AttributeValue>& value) override;
  void addGlobalMonitor(std::uint64_t mask, std::function<void(const MouseEvent&)> handler) override;
  Point mouseLocation() override { return pointer; }
  DoubleClickLimits doubleClickLimits() override { return limits; }
  std::vector<Rect> screens() override { return screenList; }
  std::optional<std::string> applicationName(std::int32_t pid) override;
  std::optional<std::string> frontmostApplicationName() override { return frontmostName; }
  std::optional<nlohmann::json> windowList(std::uint32_t options, std::uint32_t relativeTo) override;
  std::int32_t parentProcess() override { return parent; }
  void setActivationPolicy(int policy) override { activationPolicy = policy; }
  void run() override { loop_.run(); }
  void terminate(int status) override;

 private:
  std::vector<std::shared_ptr<Node>> nodes_;
  Element systemWide_ = std::make_shared<int>(0);
  MainLoop loop_;
  std::uint64_t mask_ = 0;
  std::function<void(const MouseEvent&)> monitor_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<int> status_;
  bool terminating_ = false;
};

}  // namespace zem::clicks::sim
