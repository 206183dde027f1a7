// A serial work queue with a thread of its own: work runs one item at a
// time, in the order it was submitted.
//
// Threads: async() and sync() may be called from any thread but the
// queue's own (sync() from the queue would wait on itself); the work and
// the timers of context() run on the queue's thread.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace zem {

class SerialQueue {
 public:
  explicit SerialQueue(const std::string& label);
  // Runs what is still queued, then joins the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> work);
  // Runs `work` on the queue after everything submitted before it and
  // returns when it has run.
  void sync(std::function<void()> work);
  // True on the queue's own thread, inside its work.
  bool isCurrent() const;
  // For timers that fire on the queue.
  asio::io_context& context() { return context_; }

 private:
  mutable asio::io_context context_{1};  // mutable: asking for its executor is not const
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace zem
