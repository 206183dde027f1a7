// Process taps, aggregate devices and IO procs on the sound server.
//
// A tap is a plan: which monitor to capture and whose playback streams to
// mix. An aggregate device around a tap is what an IO proc runs on; a
// started proc owns the capture streams that feed its block on the client
// library's thread.
#include <pulse/pulseaudio.h>

#include "loop_lock.h"
#include "pulse_hal.h"

namespace zem::recorder::pulse {

using namespace hal;

const PulseHal::Device* PulseHal::device(ObjectID id) const {
  for (const Device& d : snapshot_.devices)
    if (d.id == id) return &d;
  return nullptr;
}

OSStatus PulseHal::createProcessTap(const TapDescription& description, ObjectID& tap) {
  ZEM_CHECK(affinity_.holds(), "a PulseHal is called from one thread");
  if (!refresh()) return kAudioHardwareNotRunningError;
  // The tapped output device: the one named, else the default one.
  const Device* output = nullptr;
  if (description.deviceUID) {
    for (const Device& d : snapshot_.devices)
      if (d.isSink && d.name == *description.deviceUID) output = &d;
  } else {
    output = device(snapshot_.defaultOutput);
  }
  if (!output || output->monitor.empty()) return kAudioHardwareBadDeviceError;

  Tap entry;
  entry.description = description;
  entry.plan.monitorSource = output->monitor;
  entry.plan.rate = output->rate;
  entry.plan.allProcesses = description.kind == TapDescription::Kind::StereoGlobalTapButExcludeProcesses;
  if (!entry.plan.allProcesses) {
    for (ObjectID id : description.processes)
      for (const Process& p : snapshot_.processes)
        if (p.id == id && p.pid) entry.plan.pids.insert(*p.pid);
  } else if (!description.processes.empty()) {
    // Leaving chosen processes out of an output device's capture is not
    // something the server can do.
    return kAudioHardwareIllegalOperationError;
  }
  tap = next_++;
  taps_[tap] = std::move(entry);
  return kNoError;
}

OSStatus PulseHal::destroyProcessTap(ObjectID tap) {
  ZEM_CHECK(affinity_.holds(), "a PulseHal is called from one thread");
  return taps_.erase(tap) ? kNoError : kAudioHardwareBadObjectError;
}

OSStatus PulseHal::createAggregateDevice(const Description& description, ObjectID& device) {
  ZEM_CHECK(affinity_.holds(), "a PulseHal is called from one thread");
  if (!connected()) return kAudioHardwareNotRunningError;
  // The one thing an aggregate device holds here is its tap.
  const Description* taps = description.is_object() && description.contains("taps") ? &description["taps"] : nullptr;
  if (!taps || !taps->is_array() || taps->size() != 1 || !(*taps)[0].contains("uid") || !(*taps)[0]["uid"].is_string())
    return kAudioHardwareIllegalOperationError;
  const std::string uuid = (*taps)[0]["uid"].get<std::string>();
  for (const auto& [id, tap] : taps_) {
    if (tap.description.uuid != uuid) continue;
    device = next_++;
    aggregates_[device] = {id};
    return kNoError;
  }
  return kAudioHardwareBadObjectError;
}

OSStatus PulseHal::destroyAggregateDevice(ObjectID device) {
  ZEM_CHECK(affinity_.holds(), "a PulseHal is called from one thread");
  return aggregates_.erase(device) ? kNoError : kAudioHardwareBadObjectError;
}

OSStatus PulseHal::createIOProcIDWithBlock(IOProcID& proc, ObjectID device, IOBlock block) {
  ZEM_CHECK(affinity_.holds(), "a PulseHal is called from one thread");
  if (!connected()) return kAudioHardwareNotRunningError;
  if (!aggregates_.count(device)) {
    const Device* d = this->device(device);
    if (!d || d->isSink) return kAudioHardwareBadDeviceError;
  }
  proc = nextProc_++;
  Locked lock(loop_);
  procs_[proc] = {device, std::move(block), nullptr};
  return kNoError;
}

OSStatus PulseHal::destroyIOProcID(ObjectID device, IOProcID proc) {
  ZEM_CHECK(affinity_.holds(), "a PulseHal is called from one thread");
  // Also while the server is lost: the proc goes, with what it holds.
  if (!loop_) return kAudioHardwareNotRunningError;
  Locked lock(loop_);
  auto found = procs_.find(proc);
  if (found == procs_.end() || found->second.device != device) return kAudioHardwareBadObjectError;
  procs_.erase(found);
  return kNoError;
}

bool PulseHal::capturesAlive(ObjectID device) const {
  for (const auto& [id, proc] : procs_)
    if (proc.device == device && proc.capture && !proc.capture->alive()) return false;
  return true;
}

OSStatus PulseHal::deviceStart(ObjectID device, IOProcID proc) {
  ZEM_CHECK(affinity_.holds(), "a PulseHal is called from one thread");
  if (!loop_) return kAudioHardwareNotRunningError;
  Locked lock(loop_);
  auto found = procs_.find(proc);
  if (found == procs_.end() || found->second.device != device) return kAudioHardwareBadObjectError;
  Proc& p = found->second;
  if (p.capture) return kNoError;
  if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return kAudioHardwareNotRunningError;
  // A capture that ends by itself tells those who listen to its device.
  auto onLost = [this, device] { notify(device, kAudioDevicePropertyDeviceIsAlive); };

  OSStatus status = kNoError;
  if (auto aggregate = aggregates_.find(device); aggregate != aggregates_.end()) {
    auto tap = taps_.find(aggregate->second.tap);
    if (tap == taps_.end()) return kAudioHardwareBadObjectError;
    // The chosen processes' playback streams are followed as they come,
    // move and go (the connection's subscription tells of them).
    p.capture = Capture::ofTap(loop_, context_, tap->second.plan, p.block, onLost, status);
  } else {
    const Device* d = this->device(device);
    if (!d) return kAudioHardwareBadDeviceError;
    p.capture = Capture::ofSource(loop_, context_, d->name, d->rate, d->channels, p.block, onLost, status);
  }
  return p.capture ? kNoError : status;
}

OSStatus PulseHal::deviceStop(ObjectID device, IOProcID proc) {
  ZEM_CHECK(affinity_.holds(), "a PulseHal is called from one thread");
  if (!loop_) return kAudioHardwareNotRunningError;
  Locked lock(loop_);
  auto found = procs_.find(proc);
  if (found == procs_.end() || found->second.device != device) return kAudioHardwareBadObjectError;
  // What was captured before the stop still reaches the block.
  if (found->second.capture) found->second.capture->flush();
  found->second.capture.reset();
  return kNoError;
}

}  // namespace zem::recorder::pulse
