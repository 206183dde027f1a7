#include "sim/sim_clicks.h"

#include <future>
#include <thread>

namespace zem::clicks::sim {

SimClickPlatform::~SimClickPlatform() {
  // terminate() may still be returning on the input watcher's thread.
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return !terminating_; });
}

Element SimClickPlatform::add(std::optional<Role> role, std::map<Text, std::string> texts, Element parent,
                              std::optional<std::int32_t> pid) {
  auto created = std::make_shared<Node>(Node{pid, role, std::move(texts), std::move(parent), std::nullopt});
  nodes_.push_back(created);
  // The platform owns its nodes: elements only point at them, so that a
  // tree with a cycle (a node that is its own parent) is freed all the same.
  return Element(Element(), created.get());
}

SimClickPlatform::Node& SimClickPlatform::node(const Element& element) {
  return *const_cast<Node*>(static_cast<const Node*>(element.get()));
}

std::optional<std::string> SimClickPlatform::applicationName(std::int32_t pid) {
  auto found = applicationNames.find(pid);
  if (found == applicationNames.end()) return std::nullopt;
  return found->second;
}

Element SimClickPlatform::elementAt(Point at) {
  askedAt = at;
  std::this_thread::sleep_for(elementAtDelay);
  return found;
}

std::optional<std::string> SimClickPlatform::textOf(const Element& element, Text text) {
  const Node& n = node(element);
  textReads.emplace_back(&n, text);
  auto found = n.texts.find(text);
  if (found == n.texts.end()) return std::nullopt;
  return found->second;
}

void SimClickPlatform::press(const Press& press) {
  queuePress(press);
  settle();
}

void SimClickPlatform::queuePress(const Press& press) {
  loop_.post([this, press] {
    if (handler_) handler_(press);
  });
}

void SimClickPlatform::settle() {
  std::promise<void> done;
  loop_.post([&] { done.set_value(); });
  done.get_future().wait();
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
