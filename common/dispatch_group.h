// Work that several threads do, waited for as a whole: each piece enters
// the group when it starts and leaves it once when it ends.
//
// Threads: any.
#pragma once

#include <condition_variable>
#include <mutex>

namespace zem {

class DispatchGroup {
 public:
  void enter();
  void leave();
  // Returns once every piece that entered has left.
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  int inside_ = 0;
};

}  // namespace zem
