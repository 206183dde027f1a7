// A running recording: levels, pause and resume, the three ways to stop,
// the teardown and the final event.
#include <signal.h>
#include <unistd.h>

#include "common/checks.h"
#include "common/input_watch.h"
#include "recording.h"

namespace zem::recorder {

namespace {

constexpr auto kLevelsEvery = std::chrono::milliseconds(250);

// A track is named only when its file holds audio that decodes, and where
// the file is now: a folder renamed while recording took its tracks along,
// one deleted took them away.
Event track(const MonoWriter& writer) {
  if (writer.frames <= 0 || !writer.playable) return nullptr;
  const auto folder = writer.folder->whereNow();
  const std::string name = writer.url.filename().string();
  if (!folder || !writer.folder->holds(name)) return nullptr;
  return {{"path", (*folder / name).string()}, {"start", writer.firstAt}};
}

}  // namespace

void setPaused(Recording& r, const LineSink& sink, bool paused) {
  r.writeQueue->async([&r, sink, paused] {
    r.paused = paused;
    out(sink, {{"paused", paused}});
  });
}

void takeSignals(Recording& r, SoundServer& server, const LineSink& sink, MainLoop& mainLoop) {
  for (int stopSignal : {SIGTERM, SIGINT})
    mainLoop.onSignal(stopSignal, [&r, &server, sink, &mainLoop] { stop(r, server, sink, mainLoop); });
  mainLoop.onSignal(SIGUSR1, [&r, sink] { setPaused(r, sink, true); });
  mainLoop.onSignal(SIGUSR2, [&r, sink] { setPaused(r, sink, false); });
}

void startControl(Recording& r, SoundServer& server, const LineSink& sink, const std::shared_ptr<MainLoop>& mainLoop,
                  int stdinFd) {
  // Each report gives the peaks since the last one.
  r.levels = r.clock->repeat(*r.writeQueue, kLevelsEvery, [&r, sink] {
    out(sink, {{"mic", double(r.micWriter->peak)}, {"sys", double(r.systemWriter->peak)}});
    r.micWriter->peak = 0;
    r.systemWriter->peak = 0;
  });
  r.stopped = false;
  // Input is thrown away; its end (or a read that can never succeed) stops
  // the recording.
  if (stdinFd >= 0)
    watchInput(stdinFd, nullptr, [&r, &server, sink, mainLoop] {
      MainLoop* loop = mainLoop.get();
      mainLoop->post([&r, &server, sink, loop] { stop(r, server, sink, *loop); });
    });
}

void stop(Recording& r, SoundServer& server, const LineSink& sink, MainLoop& mainLoop) {
  ZEM_CHECK(mainLoop.isCurrent(), "a recording stops on the main loop");
  if (r.stopped) return;
  r.stopped = true;
  // The timer lives on the write queue; cancelling it there puts the
  // cancellation ahead of the final event. A firing already queued finds
  // the timer gone and neither reports nor sets it again.
  unwatchDevices(r, server);
  r.writeQueue->async([&r] {
    r.ticksStopped = true;
    for (CancelTick* tick : {&r.levels, &r.cover}) {
      if (*tick) (*tick)();
      *tick = nullptr;
    }
  });
  const double stopAt = r.clock->now();
  stopMicrophone(r, server);
  stopSystemAudio(r, server);
  // The devices are stopped: nothing new reaches the queue, and everything
  // captured before is written ahead of this. A lost track gets its silence
  // up to the stop, and so does the end of a live one that the server had
  // not handed over yet, so both end on the wall clock.
  r.writeQueue->sync([&r, &sink, stopAt] {
    coverUntilStop(r, stopAt);
    r.micWriter->close();
    r.systemWriter->close();
    out(sink,
        {{"done", true}, {"started", r.startedAt}, {"mic", track(*r.micWriter)}, {"system", track(*r.systemWriter)}});
  });
  mainLoop.stop();
}

int record(SoundServer& server, RecordingClock& clock, const LineSink& sink, const RecordOptions& options) {
  Recording recording;
  auto mainLoop = std::make_shared<MainLoop>();
  setUp(recording, server, clock, sink, options, [&] { takeSignals(recording, server, sink, *mainLoop); });
  startControl(recording, server, sink, mainLoop, STDIN_FILENO);
  if (!recording.refused) watchDevices(recording, server, sink, *mainLoop);
  mainLoop->run();
  return 0;
}

}  // namespace zem::recorder
