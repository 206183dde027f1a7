// A program's main loop: work posted from any thread, and the signals it
// takes over, run on the thread inside run(), one at a time, in order.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

namespace zem {

class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // From any thread.
  void post(std::function<void()> work);
  // Runs posted work and signal handlers until stop().
  void run();
  // From any thread; run() returns once the item running now is done.
  void stop();
  // True on the thread inside run().
  bool isCurrent() const;

  // From now on `signal` runs `handler` on this loop, each time it comes,
  // instead of its default action. Call before run(), on the loop's thread.
  // Once the loop is gone the signal is ignored for the rest of the process,
  // never back to its default action: a host that repeats its stop signal
  // while the program ends must not kill it after it has finished.
  void onSignal(int signal, std::function<void()> handler);

  // For timers and descriptors that wake the loop.
  asio::io_context& context() { return context_; }

 private:
  mutable asio::io_context context_{1};  // mutable: asking for its executor is not const
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  // The signals taken over, and the pipe their arrivals are read from.
  void readSignals();
  std::map<int, std::function<void()>> signalHandlers_;
  std::unique_ptr<asio::posix::stream_descriptor> signalReader_;
  std::array<unsigned char, 64> arrived_{};
};

}  // namespace zem
