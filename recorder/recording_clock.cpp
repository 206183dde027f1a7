#include "recording_clock.h"

#include <asio/steady_timer.hpp>

namespace zem::recorder {

namespace {

struct Repeating {
  asio::steady_timer timer;
  std::chrono::milliseconds interval;
  std::function<void()> tick;
  bool cancelled = false;  // on the queue
};

void arm(const std::shared_ptr<Repeating>& state) {
  state->timer.expires_at(state->timer.expiry() + state->interval);
  state->timer.async_wait([state](const std::error_code& error) {
    if (error || state->cancelled) return;
    state->tick();
    if (!state->cancelled) arm(state);
  });
}

class SystemClock : public RecordingClock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  double monotonic() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  CancelTick repeat(SerialQueue& queue, std::chrono::milliseconds interval, std::function<void()> tick) override {
    auto state = std::make_shared<Repeating>(Repeating{asio::steady_timer(queue.context()), interval, std::move(tick)});
    const auto start = std::chrono::steady_clock::now();
    // The timer is only ever touched on its queue.
    queue.async([state, start] {
      if (state->cancelled) return;
      state->timer.expires_at(start);
      arm(state);
    });
    return [state] {
      state->cancelled = true;
      state->timer.cancel();
    };
  }
};

}  // namespace

std::unique_ptr<RecordingClock> systemClock() { return std::make_unique<SystemClock>(); }

}  // namespace zem::recorder
