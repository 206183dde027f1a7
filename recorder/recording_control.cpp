// A running recording: levels, pause and resume, the three ways to stop,
// the teardown and the final event.
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include "recording.h"

namespace zem {

using namespace hal;

namespace {

constexpr auto kLevelsEvery = std::chrono::milliseconds(250);

Event track(const MonoWriter& writer) {
  if (writer.frames <= 0) return nullptr;
  return {{"path", writer.url.string()}, {"start", writer.firstAt}};
}

void armLevels(Recording& r, const LineSink& sink) {
  r.levelsTimer->expires_at(r.levelsTimer->expiry() + kLevelsEvery);
  r.levelsTimer->async_wait([&r, sink](const std::error_code& error) {
    if (error || !r.levelsTimer) return;  // cancelled at stop
    out(sink, {{"mic", double(r.micWriter->peak)}, {"sys", double(r.systemWriter->peak)}});
    r.micWriter->peak = 0;
    r.systemWriter->peak = 0;
    armLevels(r, sink);
  });
}

// Keeps one signal set answering for the life of the main loop.
void watchSignal(const std::shared_ptr<asio::signal_set>& signals, std::function<void()> handler) {
  signals->async_wait([signals, handler = std::move(handler)](const std::error_code& error, int) {
    if (error) return;
    handler();
    watchSignal(signals, handler);
  });
}

// Reads standard input on a thread of its own: data is thrown away, its end
// (or a read that can never succeed) stops the recording.
void watchStdin(int fd, const std::shared_ptr<asio::io_context>& mainLoop, std::function<void()> stopNow) {
  std::thread([fd, mainLoop, stopNow = std::move(stopNow)] {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      asio::post(*mainLoop, stopNow);
      return;
    }
  }).detach();
}

}  // namespace

void setPaused(Recording& r, const LineSink& sink, bool paused) {
  r.writeQueue->async([&r, sink, paused] {
    r.paused = paused;
    out(sink, {{"paused", paused}});
  });
}

void takeSignals(Recording& r, Hal& hal, const LineSink& sink, asio::io_context& mainLoop) {
  auto stopping = std::make_shared<asio::signal_set>(mainLoop, SIGTERM, SIGINT);
  watchSignal(stopping, [&r, &hal, sink, &mainLoop] { stop(r, hal, sink, mainLoop); });
  auto pausing = std::make_shared<asio::signal_set>(mainLoop, SIGUSR1);
  watchSignal(pausing, [&r, sink] { setPaused(r, sink, true); });
  auto resuming = std::make_shared<asio::signal_set>(mainLoop, SIGUSR2);
  watchSignal(resuming, [&r, sink] { setPaused(r, sink, false); });
}

void startControl(Recording& r, Hal& hal, const LineSink& sink, const std::shared_ptr<asio::io_context>& mainLoop,
                  int stdinFd) {
  r.levelsTimer = std::make_unique<asio::steady_timer>(r.writeQueue->context());
  r.writeQueue->async([&r, sink] {
    r.levelsTimer->expires_at(std::chrono::steady_clock::now());
    armLevels(r, sink);
  });
  r.stopped = false;
  if (stdinFd >= 0)
    watchStdin(stdinFd, mainLoop, [&r, &hal, sink, loop = mainLoop.get()] { stop(r, hal, sink, *loop); });
}

void stop(Recording& r, Hal& hal, const LineSink& sink, asio::io_context& mainLoop) {
  if (r.stopped) return;
  r.stopped = true;
  // The timer lives on the write queue; cancelling it there puts the
  // cancellation ahead of the final event. A firing already queued finds
  // the timer gone and neither reports nor sets it again.
  r.writeQueue->async([&r] { r.levelsTimer.reset(); });
  if (r.micProc) {
    hal.deviceStop(r.micDevice, *r.micProc);
    hal.destroyIOProcID(r.micDevice, *r.micProc);
  }
  if (r.systemProc) {
    hal.deviceStop(r.aggregate, *r.systemProc);
    hal.destroyIOProcID(r.aggregate, *r.systemProc);
  }
  if (r.aggregate != 0) hal.destroyAggregateDevice(r.aggregate);
  if (r.tap != 0) hal.destroyProcessTap(r.tap);
  // The devices are stopped: nothing new reaches the queue, and everything
  // captured before is written ahead of this.
  r.writeQueue->sync([&r, &sink] {
    r.micWriter->close();
    r.systemWriter->close();
    out(sink, {{"done", true},
               {"started", r.startedAt},
               {"mic", track(*r.micWriter)},
               {"system", track(*r.systemWriter)}});
  });
  mainLoop.stop();
}

int record(Hal& hal, const LineSink& sink, const RecordOptions& options) {
  Recording recording;
  auto mainLoop = std::make_shared<asio::io_context>(1);
  auto keepRunning = asio::make_work_guard(*mainLoop);
  setUp(recording, hal, sink, options, [&] { takeSignals(recording, hal, sink, *mainLoop); });
  startControl(recording, hal, sink, mainLoop, STDIN_FILENO);
  mainLoop->run();
  return 0;
}

}  // namespace zem
