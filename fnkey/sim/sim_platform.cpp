#include "sim/sim_platform.h"

#include <future>

namespace zem::fnkey::sim {

bool SimPlatform::watchKeys(KeyWatch watch) {
  watch_ = std::move(watch);
  return watchable;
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

void SimPlatform::sendKey(Key key) {
  sync([this, key] {
    if (watch_.key) watch_.key(key);
  });
}

void SimPlatform::queueKey(Key key) {
  loop_.post([this, key] {
    if (watch_.key) watch_.key(key);
  });
}

void SimPlatform::loseKeys() {
  sync([this] {
    if (watch_.lost) watch_.lost();
  });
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
