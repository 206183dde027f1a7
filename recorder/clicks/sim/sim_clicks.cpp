#include "sim/sim_clicks.h"

#include <future>
#include <thread>

namespace zem::clicks::sim {

SimClickPlatform::~SimClickPlatform() {
  // terminate() may still be returning on the input watcher's thread.
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return !terminating_; });
}

Element SimClickPlatform::add(std::map<std::string, std::string> texts, Element parent,
                              std::optional<std::int32_t> pid) {
  auto created = std::make_shared<Node>();
  created->pid = pid;
  for (auto& [name, text] : texts) created->attributes[name] = {0, AttributeValue{text}};
  if (parent) created->attributes["AXParent"] = {0, AttributeValue{parent}};
  nodes_.push_back(created);
  // The platform owns its nodes: elements only point at them, so that a
  // tree with a cycle (a node that is its own parent) is freed all the same.
  return Element(Element(), created.get());
}

SimClickPlatform::Node& SimClickPlatform::node(const Element& element) {
  return *const_cast<Node*>(static_cast<const Node*>(element.get()));
}

bool SimClickPlatform::isTrustedWithPrompt() {
  ++promptCount;
  return trusted;
}

Element SimClickPlatform::systemWideElement() { return systemWide_; }

int SimClickPlatform::elementAtPosition(const Element& systemWide, float x, float y, Element& element) {
  if (systemWide != systemWide_) return kAttributeFailure;
  askedAt = Point{x, y};
  std::this_thread::sleep_for(elementAtDelay);
  if (elementAtResult != 0) return elementAtResult;
  element = elementAt;
  return 0;
}

int SimClickPlatform::processOf(const Element& element, std::int32_t& pid) {
  const Node& n = node(element);
  if (!n.pid) return kAttributeFailure;
  pid = *n.pid;
  return 0;
}

int SimClickPlatform::copyAttributeValue(const Element& element, std::string_view attribute,
                                         std::optional<AttributeValue>& value) {
  const Node& n = node(element);
  reads.emplace_back(&n, std::string(attribute));
  auto found = n.attributes.find(std::string(attribute));
  if (found == n.attributes.end()) return kAttributeUnsupported;
  value = found->second.value;
  return found->second.result;
}

void SimClickPlatform::addGlobalMonitor(std::uint64_t mask, std::function<void(const MouseEvent&)> handler) {
  mask_ = mask;
  monitor_ = std::move(handler);
}

std::optional<std::string> SimClickPlatform::applicationName(std::int32_t pid) {
  auto found = applicationNames.find(pid);
  if (found == applicationNames.end()) return std::nullopt;
  return found->second;
}

std::optional<nlohmann::json> SimClickPlatform::windowList(std::uint32_t options, std::uint32_t relativeTo) {
  if (options != (kOnScreenOnly | kExcludeDesktopElements) || relativeTo != 0) return std::nullopt;
  return windows;
}

void SimClickPlatform::press(const MouseEvent& event) {
  std::promise<void> done;
  loop_.post([&] {
    if (monitor_ && event.type < 64 && (mask_ & (std::uint64_t{1} << event.type))) monitor_(event);
    done.set_value();
  });
  done.get_future().wait();
}

void SimClickPlatform::queuePress(const MouseEvent& event) {
  loop_.post([this, event] {
    if (monitor_ && event.type < 64 && (mask_ & (std::uint64_t{1} << event.type))) monitor_(event);
  });
}

void SimClickPlatform::terminate(int status) {
  {
    std::lock_guard lock(mutex_);
    terminating_ = true;
    status_ = status;
  }
  loop_.stop();
  std::lock_guard lock(mutex_);
  terminating_ = false;
  ended_.notify_all();
}

std::optional<int> SimClickPlatform::waitForEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, timeout, [this] { return status_.has_value() && !terminating_; });
  return status_;
}

}  // namespace zem::clicks::sim
