// A recording through changes of devices and of the sound server: the
// default devices followed, a lost device or server reported, and silence
// keeping a lost track on the wall clock until its capture is back.
#include <chrono>
#include <string>

#include "common/checks.h"
#include "recording.h"

namespace zem::recorder {

namespace {

// How often a lost track's silence is written, and how far behind the wall
// clock it stays: a capture that comes back hands over its first audio up
// to a block (0.1 s) late, and the silence must not have run past it.
constexpr auto kCoverEvery = std::chrono::milliseconds(100);
constexpr double kCoverLagSeconds = 0.3;

// Why a capture has nothing to run on: the server itself is gone, or the
// device is.
std::string lossStatus(const std::optional<SoundServerState>& state) {
  return std::to_string(static_cast<std::int32_t>(state ? SoundStatus::noDevice : SoundStatus::noServer));
}

// Main loop: from now on the write queue keeps the track on time with
// silence until its capture delivers again.
void loseTrack(Recording& r, TrackFlow& flow, const std::shared_ptr<MonoWriter>& writer) {
  r.writeQueue->async([&r, &flow, writer] { coverLostTrack(r, flow, *writer); });
}

// Write queue: silence for every lost track up to `lag` seconds ago.
void coverUpToNow(Recording& r, double lag = kCoverLagSeconds) {
  const double now = r.clock->now() - lag;
  const std::pair<TrackFlow*, MonoWriter*> tracks[] = {{&r.micFlow, r.micWriter.get()},
                                                       {&r.systemFlow, r.systemWriter.get()}};
  for (auto [flow, writer] : tracks) {
    if (!flow->covering) continue;
    // Paused time is dropped, not covered.
    if (now <= flow->coveredUntil) continue;
    if (!r.paused) writer->writeSilence(now - flow->coveredUntil, flow->coveredUntil);
    flow->coveredUntil = now;
  }
}

// Write queue: the silence ticks while a track is lost, and stops once
// every capture delivers again.
void armCover(Recording& r) {
  if (r.cover || r.ticksStopped) return;
  if (!r.micFlow.covering && !r.systemFlow.covering) return;
  r.cover = r.clock->repeat(*r.writeQueue, kCoverEvery, [&r] {
    coverUpToNow(r);
    if (r.micFlow.covering || r.systemFlow.covering) return;
    r.cover();
    r.cover = nullptr;
  });
}

void recheckMicrophone(Recording& r, SoundServer& server, const std::optional<SoundServerState>& state,
                       const LineSink& sink) {
  std::string wanted;
  if (state) {
    if (!r.plan.micNamed)
      wanted = state->defaultInput;
    else if (findDevice(*state, *r.plan.micUID))
      wanted = *r.plan.micUID;
  }
  if (r.micCapture && wanted == r.micDevice && !r.micFlow.captureEnded) return;
  if (!wanted.empty() && wanted == r.micFailedOn) return;
  // From the old capture's last audio to the new one's first, silence keeps
  // the track on time (a device takes a moment to start, or never does).
  // Once the old capture is stopped, none of its audio can come after.
  const bool moving = r.micCapture.has_value();
  stopMicrophone(r, server);
  if (moving) loseTrack(r, r.micFlow, r.micWriter);
  r.micFailedOn.clear();
  // Its own events name the device, or say why it could not be captured.
  const bool started = !wanted.empty() && startMicrophone(r, server, state, sink, wanted);
  if (!wanted.empty() && !started) r.micFailedOn = wanted;
  if (started) {
    r.micLost = false;
    return;
  }
  if (r.micLost) return;
  if (wanted.empty()) out(sink, {{"error", "microphone failed (" + lossStatus(state) + ")"}});
  r.micLost = true;
  loseTrack(r, r.micFlow, r.micWriter);
}

void recheckSystemAudio(Recording& r, SoundServer& server, const std::optional<SoundServerState>& state,
                        const LineSink& sink) {
  std::string wanted = r.plan.namedOutputUID;
  if (!r.plan.outputNamed) wanted = state ? state->defaultOutput : "";
  const bool exists = !wanted.empty() && state && findDevice(*state, wanted);
  if (r.systemCapture && wanted == r.outputUID && !r.systemFlow.captureEnded) return;
  if (exists && wanted == r.systemFailedOn) return;
  const bool moving = r.systemCapture.has_value();
  stopSystemAudio(r, server);
  if (moving) loseTrack(r, r.systemFlow, r.systemWriter);
  r.systemFailedOn.clear();
  bool started = false;
  if (exists) {
    const bool moved = wanted != r.outputUID;
    r.outputUID = wanted;
    started = startSystemAudio(r, server, state, sink);
    if (!started) r.systemFailedOn = wanted;
    // The host hears which output the system track now comes from.
    if (started && (moved || r.systemLost)) out(sink, {{"source", r.plan.source}, {"output", r.outputUID}});
  }
  if (started) {
    r.systemLost = false;
    return;
  }
  if (r.systemLost) return;
  if (!exists) out(sink, {{"error", "system audio capture failed (" + lossStatus(state) + ")"}});
  r.systemLost = true;
  loseTrack(r, r.systemFlow, r.systemWriter);
}

}  // namespace

void coverLostTrack(Recording& r, TrackFlow& flow, MonoWriter& writer) {
  ZEM_CHECK(r.writeQueue->isCurrent(), "silence is written on the write queue");
  if (flow.covering) return;
  flow.covering = true;
  flow.coveredUntil = writer.file ? writer.endAt : r.clock->now();
  armCover(r);
}

void noticeChange(Recording& r) {
  MainLoop* loop = r.followOn.load();
  // A burst of changes (a device and the default with it) is looked at once.
  if (!loop || r.recheckPosted.exchange(true)) return;
  loop->post([&r] {
    r.recheckPosted = false;
    if (r.followOn.load()) r.recheck();
  });
}

void watchDevices(Recording& r, SoundServer& server, const LineSink& sink, MainLoop& mainLoop) {
  // A capture that set-up could not build is built as soon as something
  // changes for it: its device appears, another becomes the default, the
  // server comes (back). Set-up has reported it already.
  r.micLost = !r.micCapture;
  r.systemLost = !r.systemCapture;
  if (!r.micCapture) r.micFailedOn = r.micDevice;
  if (!r.systemCapture) r.systemFailedOn = r.outputUID;
  r.recheck = [&r, &server, sink] { recheckCaptures(r, server, sink); };
  r.followOn = &mainLoop;
  server.watch([&r](SoundChange) { noticeChange(r); });
  // A capture that ended before anyone followed the changes.
  if (r.micFlow.captureEnded || r.systemFlow.captureEnded) noticeChange(r);
}

void recheckCaptures(Recording& r, SoundServer& server, const LineSink& sink) {
  if (r.stopped) return;
  const std::optional<SoundServerState> state = server.state();
  recheckSystemAudio(r, server, state, sink);
  recheckMicrophone(r, server, state, sink);
}

void unwatchDevices(Recording& r, SoundServer& server) {
  if (!r.followOn.exchange(nullptr)) return;
  server.unwatch();
}

void coverUntilStop(Recording& r, double stopAt) {
  coverUpToNow(r, 0);
  const std::pair<TrackFlow*, MonoWriter*> tracks[] = {{&r.micFlow, r.micWriter.get()},
                                                       {&r.systemFlow, r.systemWriter.get()}};
  for (auto [flow, writer] : tracks) {
    if (r.paused) continue;
    // Audio refused at the end, with no buffer after it to carry its silence.
    const std::int64_t dropped = flow->droppedMicroseconds.exchange(0);
    if (dropped > 0) writer->writeSilence(double(dropped) / 1e6, writer->endAt);
    // What the server still held when a live capture stopped (its latency,
    // and longer on a busy machine); a lost track is covered past it already.
    if (writer->endAt < stopAt) writer->writeSilence(stopAt - writer->endAt, writer->endAt);
  }
}

}  // namespace zem::recorder
