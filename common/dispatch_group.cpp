#include "common/dispatch_group.h"

namespace zem {

void DispatchGroup::enter() {
  std::lock_guard lock(mutex_);
  ++inside_;
}

void DispatchGroup::leave() {
  std::lock_guard lock(mutex_);
  if (--inside_ <= 0) left_.notify_all();
}

void DispatchGroup::wait() {
  std::unique_lock lock(mutex_);
  left_.wait(lock, [&] { return inside_ <= 0; });
}

}  // namespace zem
