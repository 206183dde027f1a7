#include "media/ffmpeg/input_flow.h"

#include <chrono>

namespace zem::encoder::media {

InputFlow::~InputFlow() { close(); }

void InputFlow::attach(std::shared_ptr<WriterState> state) {
  std::weak_ptr<InputFlow> self = weak_from_this();
  const int id = state->registerInput([self] {
    if (auto flow = self.lock()) flow->poke();
  });
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
  id_ = id;
}

void InputFlow::start() {
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    thread_ = std::thread([this] { run(); });
  }
  poke();
}

bool InputFlow::readyLocked() const {
  if (!started_ || finished_ || !state_) return false;
  if (stopped_ || state_->status() != WriterStatus::writing) return true;  // an append says why
  return queue_.size() < capacity_ && !state_->ahead(id_);
}

bool InputFlow::ready() const {
  std::lock_guard lock(mutex_);
  return readyLocked();
}

bool InputFlow::push(Work work, double seconds) {
  {
    std::unique_lock lock(mutex_);
    if (!started_ || finished_) return false;
    // A failure elsewhere in the writer does not wake this wait, so it looks
    // at the writer's status now and then.
    auto canGoOn = [&] { return stopped_ || queue_.size() < capacity_ || state_->status() != WriterStatus::writing; };
    while (!canGoOn()) dequeued_.wait_for(lock, std::chrono::milliseconds(10));
    if (stopped_ || state_->status() != WriterStatus::writing) return false;
    queue_.push_back(std::move(work));
    queued_.notify_one();
  }
  state_->advance(id_, seconds);
  return true;
}

void InputFlow::finish(Work last) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (started_) {
      // An empty work item is the end of the input for the thread.
      queue_.push_back(last ? std::move(last) : Work([] { return 0; }));
      queue_.push_back(nullptr);
      queued_.notify_one();
    }
  }
  if (state_) state_->finishInput(id_);
}

bool InputFlow::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

WriterStatus InputFlow::writerStatus() const {
  std::lock_guard lock(mutex_);
  return state_ ? state_->status() : WriterStatus::unknown;
}

void InputFlow::request(SerialQueue& queue, std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    requestQueue_ = &queue;
    block_ = std::move(block);
  }
  poke();
}

void InputFlow::poke() {
  std::shared_ptr<InputFlow> self;
  {
    std::lock_guard lock(mutex_);
    if (!block_ || scheduled_ || !readyLocked()) return;
    scheduled_ = true;
    self = shared_from_this();
  }
  requestQueue_->async([self] {
    std::function<void()> block;
    {
      std::lock_guard lock(self->mutex_);
      block = self->block_;
    }
    block();
    {
      std::lock_guard lock(self->mutex_);
      self->scheduled_ = false;
      if (self->finished_) self->block_ = nullptr;  // never called again
    }
    // Still ready (or ready again meanwhile): on with the next call.
    self->poke();
  });
}

void InputFlow::run() {
  for (;;) {
    Work work;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    dequeued_.notify_all();
    poke();
    const int result = work ? work() : 0;
    if (result < 0) state_->fail(result);
    if (result < 0 || !work) {
      {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        queue_.clear();
      }
      dequeued_.notify_all();
      poke();
      return;
    }
  }
}

void InputFlow::waitUntilFinished() {
  if (thread_.joinable()) thread_.join();
}

void InputFlow::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    stopped_ = true;
    block_ = nullptr;
    queued_.notify_all();
    dequeued_.notify_all();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::lock_guard lock(mutex_);
  queue_.clear();
}

}  // namespace zem::encoder::media
