#include "early_input.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "common/input_watch.h"

namespace zem::fnkey {

// Shared with the reading thread, which outlives this object's owner.
struct EarlyInput::State {
  std::mutex mutex;
  std::condition_variable room;  // kept reads went below the limit, or were taken
  std::deque<std::string> kept;
  std::size_t keptBytes = 0;
  bool taken = false;
  bool ended = false;  // before take()
  std::function<void()> endedEarly;
  std::function<void(std::string_view)> onBytes;
  std::function<void()> onEnd;
};

EarlyInput::EarlyInput(int fd, std::function<void()> endedEarly) : state_(std::make_shared<State>()) {
  state_->endedEarly = std::move(endedEarly);
  watchInput(
      fd,
      [state = state_](std::string_view bytes) {
        std::unique_lock lock(state->mutex);
        state->room.wait(lock, [&] { return state->taken || state->keptBytes < kKeptLimit; });
        if (!state->taken) {
          state->kept.emplace_back(bytes);
          state->keptBytes += bytes.size();
          return;
        }
        lock.unlock();
        state->onBytes(bytes);
      },
      [state = state_] {
        std::unique_lock lock(state->mutex);
        if (!state->taken) {
          state->ended = true;
          lock.unlock();
          state->endedEarly();
          return;
        }
        lock.unlock();
        state->onEnd();
      });
}

void EarlyInput::take(std::function<void(std::string_view)> onBytes, std::function<void()> onEnd) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  // The reading thread waits for the lock meanwhile: the kept reads go
  // before any later one.
  for (const std::string& bytes : s.kept) onBytes(bytes);
  s.kept.clear();
  s.keptBytes = 0;
  s.onBytes = std::move(onBytes);
  s.onEnd = std::move(onEnd);
  s.taken = true;
  s.room.notify_all();
  if (s.ended) s.onEnd();
}

}  // namespace zem::fnkey
