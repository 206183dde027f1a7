#include "common/main_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <asio/post.hpp>

namespace zem {

namespace {

// A signal taken over only writes its number into this pipe; the loop reads
// it there. Made once and never closed, so that a handler still running on
// another thread never writes into a descriptor that was reused since.
int signalPipe[2] = {-1, -1};

void onSignalArrived(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

void setAction(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(number, &action, nullptr);
}

}  // namespace

MainLoop::MainLoop() : guard_(asio::make_work_guard(context_)) {}

MainLoop::~MainLoop() {
  // One step from our handler to ignoring: at no moment in between does a
  // signal have its default action.
  for (const auto& [number, handler] : signalHandlers_) setAction(number, SIG_IGN);
  signalReader_.reset();
}

void MainLoop::post(std::function<void()> work) { asio::post(context_, std::move(work)); }

void MainLoop::run() { context_.run(); }

void MainLoop::stop() { context_.stop(); }

bool MainLoop::isCurrent() const { return context_.get_executor().running_in_this_thread(); }

void MainLoop::onSignal(int signal, std::function<void()> handler) {
  static std::once_flag made;
  std::call_once(made, [] {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) signalPipe[0] = signalPipe[1] = -1;
  });
  if (!signalReader_) {
    // Without a pipe the signal keeps its default action.
    const int reader = signalPipe[0] < 0 ? -1 : ::fcntl(signalPipe[0], F_DUPFD_CLOEXEC, 0);
    if (reader < 0) return;
    signalReader_ = std::make_unique<asio::posix::stream_descriptor>(context_, reader);
    readSignals();
  }
  signalHandlers_[signal] = std::move(handler);
  setAction(signal, onSignalArrived);
}

void MainLoop::readSignals() {
  signalReader_->async_read_some(asio::buffer(arrived_), [this](const std::error_code& error, std::size_t count) {
    if (error) return;  // the loop is going
    // Each in its turn, as posted work is: none once a handler stopped the loop.
    for (std::size_t i = 0; i < count && !context_.stopped(); ++i)
      if (auto found = signalHandlers_.find(arrived_[i]); found != signalHandlers_.end()) found->second();
    readSignals();
  });
}

}  // namespace zem
