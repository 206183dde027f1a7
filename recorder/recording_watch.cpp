// A recording through changes of devices and of the sound server: the
// default devices followed, a lost device or server reported, and silence
// keeping a lost track on the wall clock until its capture is back.
#include <chrono>
#include <string>

#include "common/checks.h"
#include "hal_access.h"
#include "recording.h"

namespace zem::recorder {

using namespace hal;

namespace {

// How often a lost track's silence is written, and how far behind the wall
// clock it stays: a capture that comes back hands over its first audio up
// to a block (0.1 s) late, and the silence must not have run past it.
constexpr auto kCoverEvery = std::chrono::milliseconds(100);
constexpr double kCoverLagSeconds = 0.3;

bool alive(Hal& hal, ObjectID device) {
  return device != 0 && u32(hal, device, kAudioDevicePropertyDeviceIsAlive) != 0;
}

// Why a capture has nothing to run on: the sound service itself is gone
// ('stop'), or the device is ('!dev').
std::string lossStatus(Hal& hal) {
  std::uint32_t size = 0;
  const bool serviceRuns =
      hal.getPropertyDataSize(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices), size) == kNoError;
  return std::to_string(serviceRuns ? kAudioHardwareBadDeviceError : kAudioHardwareNotRunningError);
}

void postRecheck(Recording& r, Hal& hal, const LineSink& sink, MainLoop& mainLoop) {
  // A burst of changes (a device and the default with it) is looked at once.
  if (r.recheckPosted.exchange(true)) return;
  mainLoop.post([&r, &hal, sink] {
    r.recheckPosted = false;
    recheckCaptures(r, hal, sink);
  });
}

// Listens for the capture device's being alive; the listener follows the
// device as captures move.
void listenToDevice(Hal& hal, std::optional<ListenerID>& slot, ObjectID device, const PropertyListener& listener) {
  if (slot) hal.removePropertyListener(*slot);
  slot.reset();
  if (device == 0) return;
  ListenerID id = 0;
  if (hal.addPropertyListener(device, addr(kAudioDevicePropertyDeviceIsAlive), listener, id) == kNoError) slot = id;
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

void recheckMicrophone(Recording& r, Hal& hal, const LineSink& sink) {
  const ObjectID wanted = r.plan.micNamed ? deviceByUID(hal, *r.plan.micUID).value_or(0)
                                          : defaultDevice(hal, kAudioHardwarePropertyDefaultInputDevice);
  if (r.micProc && wanted == r.micDevice && alive(hal, r.micDevice)) return;
  if (wanted != 0 && wanted == r.micFailedOn) return;
  // From the old capture's last audio to the new one's first, silence keeps
  // the track on time (a device takes a moment to start, or never does).
  // Once the old capture is stopped, none of its audio can come after.
  const bool moving = r.micProc.has_value();
  stopMicrophone(r, hal);
  if (moving) loseTrack(r, r.micFlow, r.micWriter);
  r.micFailedOn = 0;
  // Its own events name the device, or say why it could not be captured.
  const bool started = wanted != 0 && startMicrophone(r, hal, sink, wanted);
  if (wanted != 0 && !started) r.micFailedOn = wanted;
  listenToDevice(hal, r.micAlive, started ? r.micDevice : 0, r.changeListener);
  if (started) {
    r.micLost = false;
    return;
  }
  if (r.micLost) return;
  if (wanted == 0) out(sink, {{"error", "microphone failed (" + lossStatus(hal) + ")"}});
  r.micLost = true;
  loseTrack(r, r.micFlow, r.micWriter);
}

void recheckSystemAudio(Recording& r, Hal& hal, const LineSink& sink) {
  std::string wanted = r.plan.namedOutputUID;
  if (!r.plan.outputNamed) {
    ObjectID device = defaultDevice(hal, kAudioHardwarePropertyDefaultSystemOutputDevice);
    wanted = device ? str(hal, device, kAudioDevicePropertyDeviceUID).value_or("") : "";
  }
  const bool exists = !wanted.empty() && deviceByUID(hal, wanted);
  if (r.systemProc && wanted == r.outputUID && alive(hal, r.aggregate)) return;
  if (exists && wanted == r.systemFailedOn) return;
  const bool moving = r.systemProc.has_value();
  stopSystemAudio(r, hal);
  if (moving) loseTrack(r, r.systemFlow, r.systemWriter);
  r.systemFailedOn.clear();
  bool started = false;
  if (exists) {
    const bool moved = wanted != r.outputUID;
    r.outputUID = wanted;
    started = startSystemAudio(r, hal, sink);
    if (!started) r.systemFailedOn = wanted;
    // The host hears which output the system track now comes from.
    if (started && (moved || r.systemLost)) out(sink, {{"source", r.plan.source}, {"output", r.outputUID}});
  }
  listenToDevice(hal, r.systemAlive, started ? r.aggregate : 0, r.changeListener);
  if (started) {
    r.systemLost = false;
    return;
  }
  if (r.systemLost) return;
  if (!exists) out(sink, {{"error", "system audio capture failed (" + lossStatus(hal) + ")"}});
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

void watchDevices(Recording& r, Hal& hal, const LineSink& sink, MainLoop& mainLoop) {
  PropertyListener listener = [&r, &hal, sink, &mainLoop] { postRecheck(r, hal, sink, mainLoop); };
  for (std::uint32_t selector :
       {kAudioHardwarePropertyDefaultInputDevice, kAudioHardwarePropertyDefaultSystemOutputDevice,
        kAudioHardwarePropertyDevices, kAudioHardwarePropertyServiceRestarted}) {
    ListenerID id = 0;
    if (hal.addPropertyListener(kAudioObjectSystemObject, addr(selector), listener, id) == kNoError)
      r.listeners.push_back(id);
  }
  r.changeListener = listener;
  listenToDevice(hal, r.micAlive, r.micProc ? r.micDevice : 0, listener);
  listenToDevice(hal, r.systemAlive, r.systemProc ? r.aggregate : 0, listener);
  // A capture that set-up could not build is built as soon as something
  // changes for it: its device appears, another becomes the default, the
  // server comes (back). Set-up has reported it already.
  r.micLost = !r.micProc;
  r.systemLost = !r.systemProc;
  if (!r.micProc) r.micFailedOn = r.micDevice;
  if (!r.systemProc) r.systemFailedOn = r.outputUID;
}

void recheckCaptures(Recording& r, Hal& hal, const LineSink& sink) {
  if (r.stopped) return;
  recheckSystemAudio(r, hal, sink);
  recheckMicrophone(r, hal, sink);
}

void unwatchDevices(Recording& r, Hal& hal) {
  for (ListenerID id : r.listeners) hal.removePropertyListener(id);
  r.listeners.clear();
  for (auto* slot : {&r.micAlive, &r.systemAlive}) {
    if (*slot) hal.removePropertyListener(**slot);
    slot->reset();
  }
}

void coverUntilStop(Recording& r) {
  coverUpToNow(r, 0);
  // Audio refused at the end, with no buffer after it to carry its silence.
  const std::pair<TrackFlow*, MonoWriter*> tracks[] = {{&r.micFlow, r.micWriter.get()},
                                                       {&r.systemFlow, r.systemWriter.get()}};
  for (auto [flow, writer] : tracks) {
    const std::int64_t dropped = flow->droppedMicroseconds.exchange(0);
    if (dropped > 0 && !r.paused) writer->writeSilence(double(dropped) / 1e6, writer->endAt);
  }
}

}  // namespace zem::recorder
