// Checks of the threading contracts, in debug and test builds (ZEM_CHECKS):
// work that must run on one thread or queue says so, and a call from
// anywhere else ends the process with a line on standard error. Release
// builds compile them away.
#pragma once

#include <atomic>
#include <thread>

namespace zem {

[[noreturn]] void contractBroken(const char* what, const char* file, int line);

#if defined(ZEM_CHECKS)
#define ZEM_CHECK(condition, what) \
  ((condition) ? static_cast<void>(0) : ::zem::contractBroken(what, __FILE__, __LINE__))
#else
#define ZEM_CHECK(condition, what) static_cast<void>(0)
#endif

// Remembers the first thread that uses an object; with checks on, a use
// from another thread breaks the contract.
class ThreadAffinity {
 public:
  bool holds() {
#if defined(ZEM_CHECKS)
    std::thread::id none;
    std::thread::id self = std::this_thread::get_id();
    return owner_.compare_exchange_strong(none, self) || none == self;
#else
    return true;
#endif
  }

 private:
#if defined(ZEM_CHECKS)
  std::atomic<std::thread::id> owner_{};
#endif
};

}  // namespace zem
