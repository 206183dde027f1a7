#include "sim/sim_platform.h"

#include <future>

namespace zem::fnkey::sim {

Element SimPlatform::element(int number) {
  auto& made = elements_[number];
  if (!made) made = std::make_shared<const int>(number);
  return made;
}

Element SimPlatform::applicationElement(std::int32_t processIdentifier) {
  auto found = applications.find(processIdentifier);
  return found == applications.end() ? nullptr : element(found->second);
}

int SimPlatform::copyAttributeValue(const Element& element, std::string_view attribute,
                                    std::optional<AttributeValue>& value) {
  if (!element) return kAttributeUnsupported;
  auto found = attributes.find({*static_cast<const int*>(element.get()), std::string(attribute)});
  if (found == attributes.end()) return kAttributeUnsupported;
  value = found->second.value;
  return found->second.result;
}

void SimPlatform::addGlobalMonitor(std::uint64_t mask, std::function<void(const KeyEvent&)> handler) {
  mask_ = mask;
  monitor_ = std::move(handler);
}

bool SimPlatform::postKeyboardEvent(std::uint16_t keyCode, bool down, std::uint64_t flags) {
  if (down ? failDown : failUp) return false;
  posted.push_back({keyCode, down, flags});
  return true;
}

SimPlatform::~SimPlatform() {
  std::unique_lock lock(mutex_);
  posted_.wait(lock, [this] { return posting_ == 0; });
}

void SimPlatform::postToMain(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    ++posting_;
  }
  loop_.post(std::move(work));
  std::lock_guard lock(mutex_);
  --posting_;
  posted_.notify_all();
}

void SimPlatform::terminate(int status) {
  {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  ended_.notify_all();
  loop_.stop();
}

void SimPlatform::sendKey(const KeyEvent& event) {
  sync([this, event] { deliver(event); });
}

void SimPlatform::queueKey(const KeyEvent& event) {
  loop_.post([this, event] { deliver(event); });
}

void SimPlatform::deliver(const KeyEvent& event) {
  if (monitor_ && event.type < 64 && (mask_ & (std::uint64_t{1} << event.type))) monitor_(event);
}

void SimPlatform::sync(const std::function<void()>& work) {
  std::promise<void> done;
  loop_.post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

std::optional<int> SimPlatform::waitForEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, timeout, [this] { return status_.has_value(); });
  return status_;
}

}  // namespace zem::fnkey::sim
