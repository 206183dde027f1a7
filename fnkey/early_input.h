// zem-fnkey's standard input, read from the program's first moment. The
// host ends the program by closing it, and may do so while the platform is
// still being chosen, which a portal that does not answer holds for
// seconds. Reads that come before the monitor takes the input are kept for
// it, each as the read it was; an end that comes first is handed to
// `endedEarly` at once.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace zem::fnkey {

class EarlyInput {
 public:
  // Kept reads past this many bytes stop the reading until take(): the
  // host's writes then wait, as they would for a program that reads later.
  static constexpr std::size_t kKeptLimit = 64 * 1024;

  // Starts reading `fd` on a thread of its own (common/input_watch.h).
  // `endedEarly` runs on that thread if the input ends before take(); if
  // it returns, take() hands over the end after the kept reads.
  EarlyInput(int fd, std::function<void()> endedEarly);
  // From now on reads and the end go to `onBytes` and `onEnd`, on the
  // reading thread, one call at a time, the kept reads first. Once.
  void take(std::function<void(std::string_view bytes)> onBytes, std::function<void()> onEnd);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zem::fnkey
