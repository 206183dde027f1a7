// Set-up of a recording: directory, writers, write queue, the system audio
// capture on an output device, the microphone, and the "started" event.
#include <algorithm>
#include <cstring>

#include "recording.h"

namespace zem::recorder {

namespace {

std::string statusText(SoundStatus status) { return std::to_string(static_cast<std::int32_t>(status)); }

// Hands a copy of each captured buffer to the write queue, stamped with
// `at`, the wall-clock time of its first frame. Audio past what may wait
// for the queue is not handed over: its length is counted instead and made
// up for with silence when the queue catches up, so the track keeps its
// time.
void submit(Recording& recording, TrackFlow& flow, std::shared_ptr<MonoWriter> writer,
            std::shared_ptr<PCMBuffer> buffer, double at, double rate, double pace) {
  const double seconds = buffer->frameLength() / rate;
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
  recording.writeQueue->async(
      [r, f, writer = std::move(writer), buffer = std::move(buffer), at, micros, dropped, pace] {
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
        writer->write(*buffer, at, pace);
      });
}

// How much faster than the device's pace a capture's audio end is carried
// forward (0.1 ms a second), so that an error of the measured pace never
// builds up: any chunk that arrives on time takes it back.
constexpr double kStampCreep = 1e-4;

// On the capture's thread: a copy of each chunk goes to the track.
ChunkHandler chunksFor(Recording& recording, TrackFlow& flow, std::shared_ptr<MonoWriter> writer, AudioFormat format) {
  return [&recording, &flow, writer = std::move(writer), format](const float* samples, std::size_t frames) {
    if (!samples || frames == 0 || frames > std::numeric_limits<std::uint32_t>::max()) return;
    auto copy = PCMBuffer::make(format, static_cast<std::uint32_t>(frames));
    if (!copy) return;
    copy->setFrameLength(static_cast<std::uint32_t>(frames));
    std::memcpy(copy->buffers()[0].data, samples, frames * format.channelCount * sizeof(float));
    flow.delivered += std::int64_t(frames);
    flow.pace.arrived(recording.clock->monotonic(), flow.delivered);
    // A chunk's audio ends no later than its arrival, and where the chunk
    // before it ended: the earlier of the two keeps a chunk handed over late
    // (a busy machine: 40 to 180 ms measured; the last piece, at a capture's
    // stop) where it was captured, so the silence bridging a change of
    // device is not short by the delay.
    const double arrived = recording.clock->now();
    const double seconds = double(frames) / (format.sampleRate * flow.pace.measured());
    flow.audioUntil =
        flow.audioUntil > 0 ? std::min(arrived, flow.audioUntil + seconds * (1 + kStampCreep)) : arrived;
    submit(recording, flow, writer, std::move(copy), flow.audioUntil - seconds, format.sampleRate, flow.pace.pace());
  };
}

// On the server's thread: the capture ended by itself; the main loop looks
// at the devices again.
EndHandler endFor(Recording& recording, TrackFlow& flow) {
  return [&recording, &flow] {
    flow.captureEnded = true;
    noticeChange(recording);
  };
}

// A track's capture, its flow set afresh; the server's answer.
SoundStatus startTrackCapture(Recording& r, SoundServer& server, const CaptureRequest& request, TrackFlow& flow,
                              const std::shared_ptr<MonoWriter>& writer, const AudioFormat& format,
                              std::optional<CaptureID>& capture) {
  flow.captureEnded = false;
  flow.delivered = 0;
  flow.pace = DevicePace(format.sampleRate);
  flow.audioUntil = 0;
  CaptureID id = 0;
  const SoundStatus status = server.startCapture(request, chunksFor(r, flow, writer, format), endFor(r, flow), id);
  if (status == SoundStatus::ok) capture = id;
  return status;
}

}  // namespace

bool startSystemAudio(Recording& r, SoundServer& server, const std::optional<SoundServerState>& state,
                      const LineSink& sink) {
  r.systemCapture.reset();
  // An output device to capture: without one (no server, no such device)
  // there is nothing to take its sound from.
  const SoundDevice* output = state ? findDevice(*state, r.outputUID) : nullptr;
  if (!output || output->direction != Direction::output) {
    const SoundStatus status = state ? SoundStatus::noDevice : SoundStatus::noServer;
    out(sink, {{"error", "system audio tap failed (" + statusText(status) +
                             "); allow Zembra under System Settings > Privacy & Security > Screen & System "
                             "Audio Recording"}});
    return false;
  }
  // The system track is taken in stereo at the output's rate.
  auto format = AudioFormat::interleavedFloat(output->rate, 2);
  if (!format) return false;
  const CaptureRequest request{output->id, r.plan.onlyApps, r.plan.processes, format->sampleRate, format->channelCount};
  const SoundStatus status =
      startTrackCapture(r, server, request, r.systemFlow, r.systemWriter, *format, r.systemCapture);
  if (status != SoundStatus::ok) out(sink, {{"error", "system audio capture failed (" + statusText(status) + ")"}});
  return status == SoundStatus::ok;
}

bool startMicrophone(Recording& r, SoundServer& server, const std::optional<SoundServerState>& state,
                     const LineSink& sink, const std::string& device) {
  r.micDevice = device;
  r.micCapture.reset();
  const SoundDevice* input = state ? findDevice(*state, device) : nullptr;
  std::optional<AudioFormat> format;
  if (input && input->direction == Direction::input)
    format = AudioFormat::interleavedFloat(input->rate, input->channels);
  if (!format) {
    out(sink, {{"error", "no microphone"}});
    return false;
  }
  out(sink, {{"mic_device", input->id}});
  const CaptureRequest request{input->id, false, {}, format->sampleRate, format->channelCount};
  const SoundStatus status = startTrackCapture(r, server, request, r.micFlow, r.micWriter, *format, r.micCapture);
  if (status != SoundStatus::ok) out(sink, {{"error", "microphone failed (" + statusText(status) + ")"}});
  return status == SoundStatus::ok;
}

void stopMicrophone(Recording& r, SoundServer& server) {
  if (r.micCapture) server.stopCapture(*r.micCapture);
  r.micCapture.reset();
}

void stopSystemAudio(Recording& r, SoundServer& server) {
  if (r.systemCapture) server.stopCapture(*r.systemCapture);
  r.systemCapture.reset();
}

void setUp(Recording& r, SoundServer& server, RecordingClock& clock, const LineSink& sink, const RecordOptions& options,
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

  const std::optional<SoundServerState> state = server.state();

  // The call application's processes: those whose application ID begins
  // with one of the given texts.
  bool matched = false;
  std::set<std::int32_t> processes;
  if (state && !options.apps.empty()) {
    for (const SoundClient& client : state->clients) {
      if (client.appId.empty()) continue;
      if (std::none_of(options.apps.begin(), options.apps.end(),
                       [&](const std::string& app) { return client.appId.starts_with(app); }))
        continue;
      matched = true;
      if (client.pid != 0) processes.insert(client.pid);
    }
  }
  if (!matched && !options.apps.empty()) out(sink, {{"note", callAppSilentNote}});

  // The output device the system capture is built on: the one named, else
  // the default one.
  const bool outputNamed = options.outputUID && state && findDevice(*state, *options.outputUID);
  const std::string outputUID = outputNamed ? *options.outputUID : state ? state->defaultOutput : "";
  const char* source = matched ? "apps" : options.outputUID ? "output" : "all";
  out(sink, {{"source", source}, {"output", outputUID}});
  r.plan.onlyApps = matched;
  r.plan.processes = processes;
  r.plan.source = source;
  r.plan.outputNamed = outputNamed;
  if (outputNamed) r.plan.namedOutputUID = *options.outputUID;
  r.plan.micUID = options.micUID;
  r.outputUID = outputUID;

  startSystemAudio(r, server, state, sink);

  // The microphone: the device named, else the default one.
  const bool micNamed = options.micUID && state && findDevice(*state, *options.micUID);
  r.plan.micNamed = micNamed;
  startMicrophone(r, server, state, sink, micNamed ? *options.micUID : state ? state->defaultInput : "");

  // Started.
  if (beforeStarted) beforeStarted();
  r.startedAt = clock.now();
  out(sink, {{"started", r.startedAt}});
}

}  // namespace zem::recorder
