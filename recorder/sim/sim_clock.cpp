#include "sim/sim_clock.h"

namespace zem::recorder::sim {

CancelTick SimClock::repeat(SerialQueue& queue, std::chrono::milliseconds interval, std::function<void()> tick) {
  auto ticker = std::make_shared<Ticker>(
      Ticker{&queue, interval, std::move(tick), now_.load() + std::chrono::duration<double>(interval).count()});
  std::lock_guard lock(mutex_);
  tickers_.push_back(ticker);
  return [this, ticker] {
    std::lock_guard lock(mutex_);
    ticker->cancelled = true;
    tickers_.remove(ticker);
  };
}

void SimClock::advance(std::chrono::milliseconds by) {
  const double until = now_.load() + std::chrono::duration<double>(by).count();
  for (;;) {
    std::shared_ptr<Ticker> next;
    {
      std::lock_guard lock(mutex_);
      for (const auto& ticker : tickers_)
        if (ticker->due <= until && (!next || ticker->due < next->due)) next = ticker;
      if (!next) break;
      now_ = next->due;
      next->due += std::chrono::duration<double>(next->interval).count();
    }
    next->queue->sync([this, next] {
      bool cancelled;
      {
        std::lock_guard lock(mutex_);
        cancelled = next->cancelled;
      }
      if (!cancelled) next->tick();
    });
  }
  now_ = until;
}

}  // namespace zem::recorder::sim
