// Set-up of a recording: directory, writers, write queue, process tap,
// aggregate device, microphone, and the two captures started.
#include <uuid/uuid.h>

#include <cstring>

#include "devices.h"
#include "hal_access.h"
#include "pcm_buffer.h"
#include "recording.h"

namespace zem::recorder {

using namespace hal;

namespace {

std::string newUUID() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

std::string statusText(OSStatus status) { return std::to_string(status); }

// The first device whose UID is `uid`, walking the device list as
// deviceByUID does.
std::optional<ObjectID> findDevice(Hal& hal, const std::optional<std::string>& uid) {
  if (!uid) return std::nullopt;
  return deviceByUID(hal, *uid);
}

// Hands a copy of each captured buffer to the write queue, stamped with the
// wall-clock time of its first frame. Audio past what may wait for the
// queue is not handed over: its length is counted instead and made up for
// with silence when the queue catches up, so the track keeps its time.
void submit(Recording& recording, TrackFlow& flow, std::shared_ptr<MonoWriter> writer,
            std::shared_ptr<PCMBuffer> buffer, double rate) {
  const double seconds = buffer->frameLength() / rate;
  const double at = recording.clock->now() - seconds;
  const auto micros = std::int64_t(seconds * 1e6);
  if (flow.queuedMicroseconds.load() + micros > std::int64_t(kMaxQueuedSeconds * 1e6)) {
    flow.droppedMicroseconds += micros;
    return;
  }
  flow.queuedMicroseconds += micros;
  // What was refused since the last hand-over belongs right before this buffer.
  const std::int64_t dropped = flow.droppedMicroseconds.exchange(0);
  Recording* r = &recording;
  TrackFlow* f = &flow;
  recording.writeQueue->async([r, f, writer = std::move(writer), buffer = std::move(buffer), at, micros, dropped] {
    f->queuedMicroseconds -= micros;
    if (dropped > 0 && !r->paused) {
      const double lost = double(dropped) / 1e6;
      writer->writeSilence(lost, at - lost);
      char text[128];
      std::snprintf(text, sizeof text, "writing fell behind; %.1f s of audio lost, silence in its place", lost);
      writer->reportWriteFailure(text);
    }
    if (r->paused) {
      f->covering = false;  // a capture is back; paused audio is dropped, not covered
      return;
    }
    if (f->covering) {
      // The capture is back: silence up to its first audio, then that audio.
      f->covering = false;
      if (at > f->coveredUntil) writer->writeSilence(at - f->coveredUntil, f->coveredUntil);
    }
    writer->write(*buffer, at);
  });
}

// The system block: every area of the cycle, copied pair by pair.
IOBlock systemBlock(Recording& recording, AudioFormat format) {
  return [&recording, format](std::span<const AudioBuffer> input) {
    if (input.empty()) return;
    const std::uint32_t frameBytes = format.bytesPerSample() * (format.interleaved ? format.channelCount : 1);
    const std::uint32_t frames = input[0].byteSize / frameBytes;
    auto copy = PCMBuffer::make(format, frames);
    if (!copy) return;
    copy->setFrameLength(frames);
    auto areas = copy->buffers();
    for (std::size_t k = 0; k < std::min(areas.size(), input.size()); ++k) {
      if (!areas[k].data || !input[k].data) continue;
      std::memcpy(areas[k].data, input[k].data, std::min(areas[k].byteSize, input[k].byteSize));
    }
    submit(recording, recording.systemFlow, recording.systemWriter, std::move(copy), format.sampleRate);
  };
}

// The microphone block: only the first area is ever copied.
IOBlock micBlock(Recording& recording, std::uint32_t bytesPerFrame, AudioFormat format) {
  return [&recording, bytesPerFrame, format](std::span<const AudioBuffer> input) {
    if (input.empty() || !input[0].data) return;
    const std::uint32_t frames = input[0].byteSize / bytesPerFrame;
    if (frames == 0) return;
    auto copy = PCMBuffer::make(format, frames);
    if (!copy) return;
    copy->setFrameLength(frames);
    auto areas = copy->buffers();
    if (!areas.empty() && areas[0].data)
      std::memcpy(areas[0].data, input[0].data, std::min(areas[0].byteSize, input[0].byteSize));
    submit(recording, recording.micFlow, recording.micWriter, std::move(copy), format.sampleRate);
  };
}

bool readFormat(Hal& hal, ObjectID object, std::uint32_t selector, AudioStreamBasicDescription& format,
                OSStatus& status) {
  std::uint32_t size = sizeof format;
  PropertyAddress address = addr(selector);
  status = hal.getPropertyData(object, address, size, &format);
  return status == kNoError;
}

}  // namespace

// Process tap, aggregate device around it and the output device, and the
// system capture on that aggregate device. Whatever fails is reported and
// the rest is skipped; what was made stays for stopSystemAudio to remove.
bool startSystemAudio(Recording& r, Hal& hal, const LineSink& sink) {
  r.tap = 0;
  r.aggregate = 0;
  r.systemProc.reset();
  auto failed = [&](OSStatus status) {
    out(sink, {{"error", "system audio capture failed (" + statusText(status) + ")"}});
    return false;
  };
  TapDescription tapDescription = r.plan.tap;
  // A tap bound to a device is bound to the one the capture is built on now.
  if (tapDescription.deviceUID) tapDescription.deviceUID = r.outputUID;
  tapDescription.uuid = newUUID();
  tapDescription.isPrivate = true;
  tapDescription.muteBehavior = 0;
  if (OSStatus status = hal.createProcessTap(tapDescription, r.tap); status != kNoError) {
    r.tap = 0;
    out(sink, {{"error", "system audio tap failed (" + statusText(status) +
                             "); allow Zembra under System Settings > Privacy & Security > Screen & System "
                             "Audio Recording"}});
    return false;
  }
  Description aggregate = {
      {"name", ownAggregateName},
      {"uid", newUUID()},
      {"master", r.outputUID},
      {"private", true},
      {"stacked", false},
      {"tapautostart", true},
      {"subdevices", Description::array({{{"uid", r.outputUID}}})},
      {"taps", Description::array({{{"uid", tapDescription.uuid}, {"drift", true}}})},
  };
  if (OSStatus status = hal.createAggregateDevice(aggregate, r.aggregate); status != kNoError) {
    r.aggregate = 0;
    return failed(status);
  }
  AudioStreamBasicDescription record{};
  OSStatus status = kNoError;
  if (!readFormat(hal, r.tap, kAudioTapPropertyFormat, record, status)) return failed(status);
  auto format = AudioFormat::fromStreamDescription(record);
  if (!format) return false;
  IOProcID proc = 0;
  if (status = hal.createIOProcIDWithBlock(proc, r.aggregate, systemBlock(r, *format)); status != kNoError)
    return failed(status);
  r.systemProc = proc;
  if (status = hal.deviceStart(r.aggregate, proc); status != kNoError) return failed(status);
  return true;
}

// The microphone capture on `device`.
bool startMicrophone(Recording& r, Hal& hal, const LineSink& sink, ObjectID device) {
  r.micDevice = device;
  r.micProc.reset();
  auto inputStreams = list(hal, r.micDevice, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput);
  if (inputStreams.empty()) {
    out(sink, {{"error", "no microphone"}});
    return false;
  }
  AudioStreamBasicDescription record{};
  OSStatus status = kNoError;
  std::optional<AudioFormat> format;
  if (readFormat(hal, inputStreams[0], kAudioStreamPropertyVirtualFormat, record, status))
    format = AudioFormat::fromStreamDescription(record);
  if (!format) {
    out(sink, {{"error", "no microphone"}});
    return false;
  }
  out(sink, {{"mic_device", str(hal, r.micDevice, kAudioDevicePropertyDeviceUID).value_or("")}});
  auto failed = [&](OSStatus status) {
    out(sink, {{"error", "microphone failed (" + statusText(status) + ")"}});
    return false;
  };
  std::uint32_t bytesPerFrame = record.mBytesPerFrame ? record.mBytesPerFrame : 1;
  IOProcID proc = 0;
  if (status = hal.createIOProcIDWithBlock(proc, r.micDevice, micBlock(r, bytesPerFrame, *format)); status != kNoError)
    return failed(status);
  r.micProc = proc;
  if (status = hal.deviceStart(r.micDevice, proc); status != kNoError) return failed(status);
  return true;
}

void stopMicrophone(Recording& r, Hal& hal) {
  if (r.micProc) {
    hal.deviceStop(r.micDevice, *r.micProc);
    hal.destroyIOProcID(r.micDevice, *r.micProc);
  }
  r.micProc.reset();
}

void stopSystemAudio(Recording& r, Hal& hal) {
  if (r.systemProc) {
    hal.deviceStop(r.aggregate, *r.systemProc);
    hal.destroyIOProcID(r.aggregate, *r.systemProc);
  }
  if (r.aggregate != 0) hal.destroyAggregateDevice(r.aggregate);
  if (r.tap != 0) hal.destroyProcessTap(r.tap);
  r.systemProc.reset();
  r.aggregate = 0;
  r.tap = 0;
}

void setUp(Recording& r, Hal& hal, RecordingClock& clock, const LineSink& sink, const RecordOptions& options,
           const std::function<void()>& beforeStarted) {
  r.clock = &clock;
  // Directory, writers, write queue. A directory that cannot be made
  // shows up as "open" failures of the tracks.
  r.directory = options.directory;
  std::error_code ignored;
  std::filesystem::create_directories(r.directory, ignored);
  r.folder = std::make_shared<TrackFolder>(r.directory);
  r.micWriter = std::make_shared<MonoWriter>(r.directory / "mic.m4a", sink, r.folder);
  r.systemWriter = std::make_shared<MonoWriter>(r.directory / "system.m4a", sink, r.folder);
  r.writeQueue = std::make_unique<SerialQueue>("zem-recorder.write");
  r.paused = false;
  // A folder another recording writes into is left to it: its tracks would
  // be replaced by ours. Nothing is captured; the recording runs until it
  // is stopped, and names no track.
  if (!r.folder->take()) {
    r.refused = true;
    for (const char* name : {"mic.m4a", "system.m4a"})
      out(sink, {{"error", std::string("open ") + name + ": " + folderTakenText}});
    if (beforeStarted) beforeStarted();
    r.startedAt = clock.now();
    out(sink, {{"started", r.startedAt}});
    return;
  }

  // Which processes the tap takes.
  std::vector<ObjectID> matched;
  if (!options.apps.empty()) matched = processObjects(hal, options.apps);
  TapDescription tapDescription;
  if (!matched.empty()) {
    tapDescription.kind = TapDescription::Kind::StereoMixdownOfProcesses;
    tapDescription.processes = matched;
  } else {
    tapDescription.kind = TapDescription::Kind::StereoGlobalTapButExcludeProcesses;
    if (!options.apps.empty()) out(sink, {{"note", callAppSilentNote}});
  }

  // The output device the system capture is built on.
  std::string outputUID;
  const bool outputNamed = findDevice(hal, options.outputUID).has_value();
  if (outputNamed) {
    outputUID = *options.outputUID;
  } else {
    ObjectID fallback = defaultDevice(hal, kAudioHardwarePropertyDefaultSystemOutputDevice);
    outputUID = str(hal, fallback, kAudioDevicePropertyDeviceUID).value_or("");
  }
  if (options.outputUID) {
    tapDescription.deviceUID = outputUID;
    tapDescription.stream = 0;
  }
  const char* source = !matched.empty() ? "apps" : options.outputUID ? "output" : "all";
  out(sink, {{"source", source}, {"output", outputUID}});
  r.plan.tap = tapDescription;
  r.plan.source = source;
  r.plan.outputNamed = outputNamed;
  if (outputNamed) r.plan.namedOutputUID = *options.outputUID;
  r.plan.micUID = options.micUID;
  r.outputUID = outputUID;

  // Tap, aggregate device, system capture.
  startSystemAudio(r, hal, sink);

  // The microphone: the device named, else the default one.
  auto named = findDevice(hal, options.micUID);
  r.plan.micNamed = named.has_value();
  startMicrophone(r, hal, sink, named ? *named : defaultDevice(hal, kAudioHardwarePropertyDefaultInputDevice));

  // Started.
  if (beforeStarted) beforeStarted();
  r.startedAt = clock.now();
  out(sink, {{"started", r.startedAt}});
}

}  // namespace zem::recorder
