#include "common/main_loop.h"

#include <asio/post.hpp>

namespace zem {

namespace {

// Keeps one signal set answering for the life of the loop.
void watchSignal(const std::shared_ptr<asio::signal_set>& signals, std::function<void()> handler) {
  signals->async_wait([signals, handler = std::move(handler)](const std::error_code& error, int) {
    if (error) return;
    handler();
    watchSignal(signals, handler);
  });
}

}  // namespace

MainLoop::MainLoop() : guard_(asio::make_work_guard(context_)) {}

MainLoop::~MainLoop() {
  for (auto& set : signals_) {
    std::error_code ignored;
    set->cancel(ignored);
  }
}

void MainLoop::post(std::function<void()> work) { asio::post(context_, std::move(work)); }

void MainLoop::run() { context_.run(); }

void MainLoop::stop() { context_.stop(); }

bool MainLoop::isCurrent() const { return context_.get_executor().running_in_this_thread(); }

void MainLoop::onSignal(int signal, std::function<void()> handler) {
  auto set = std::make_shared<asio::signal_set>(context_, signal);
  signals_.push_back(set);
  watchSignal(set, std::move(handler));
}

}  // namespace zem
