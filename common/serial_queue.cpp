#include "common/serial_queue.h"

#include <pthread.h>

#include <future>

#include <asio/post.hpp>

#include "common/checks.h"

namespace zem {

SerialQueue::SerialQueue(const std::string& label) : guard_(asio::make_work_guard(context_)) {
  thread_ = std::thread([this] { context_.run(); });
  // Thread names are limited to 15 bytes.
  pthread_setname_np(thread_.native_handle(), label.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
  guard_.reset();
  thread_.join();
}

void SerialQueue::async(std::function<void()> work) { asio::post(context_, std::move(work)); }

void SerialQueue::sync(std::function<void()> work) {
  ZEM_CHECK(!isCurrent(), "SerialQueue::sync called from its own queue");
  std::promise<void> done;
  asio::post(context_, [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

bool SerialQueue::isCurrent() const { return context_.get_executor().running_in_this_thread(); }

}  // namespace zem
