// "record": a meeting recorded as two mono tracks, the microphone and the
// system audio, until the host stops it.
//
// Threads: set-up, the signal handlers, the handling of device and server
// changes and stop() run on the main loop's thread; the capture blocks on
// the sound platform's capture threads, which only copy and hand over to
// the write queue; track writing, levels, pause and resume, the silence
// that keeps a lost track on time and the final event run on the write
// queue. Checked builds hold each step to its thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "common/event_lines.h"
#include "common/main_loop.h"
#include "common/serial_queue.h"
#include "device_pace.h"
#include "mono_writer.h"
#include "recording_clock.h"
#include "sound_server.h"
#include "track_folder.h"

namespace zem::recorder {

// What set-up chose, kept to build a capture again after a change.
struct CapturePlan {
  std::optional<std::string> micUID;  // --mic as given
  std::string namedOutputUID;         // --output, when it named a device
  bool onlyApps = false;              // only the call application's sound
  std::set<std::int32_t> processes;   // its processes
  std::string source;                 // "apps", "output" or "all"
  bool outputNamed = false;           // --output named a device: that one is kept, never another
  bool micNamed = false;              // --mic named a device: likewise
};

// A track's hand-over to the write queue, beyond the writer itself.
struct TrackFlow {
  // Any thread: audio handed to the write queue and not yet taken, and
  // audio refused because too much was waiting, in microseconds.
  std::atomic<std::int64_t> queuedMicroseconds{0};
  std::atomic<std::int64_t> droppedMicroseconds{0};
  // Set on the server's thread when the track's capture ends by itself;
  // cleared on the main thread before a capture starts.
  std::atomic<bool> captureEnded{false};
  // The capture's thread: its frames so far and its device's pace (set
  // afresh on the main thread before a capture starts).
  std::int64_t delivered = 0;
  DevicePace pace;
  // The capture's thread: the wall-clock time its audio so far reaches, 0
  // before its first chunk (see chunksFor).
  double audioUntil = 0;
  // Write queue only: the capture is lost and silence keeps the track on
  // the wall clock, written up to `coveredUntil`.
  bool covering = false;
  double coveredUntil = 0;
};

struct Recording {
  std::filesystem::path directory;
  std::shared_ptr<TrackFolder> folder;  // held for the recording's life
  bool refused = false;                 // another recording holds the folder: nothing is captured
  std::shared_ptr<MonoWriter> micWriter;
  std::shared_ptr<MonoWriter> systemWriter;
  std::unique_ptr<SerialQueue> writeQueue;
  bool paused = false;                     // on the write queue only
  std::optional<CaptureID> systemCapture;  // main thread, as the rest of the captures' state
  std::string micDevice;                   // the device the microphone capture is built on ("" none)
  std::optional<CaptureID> micCapture;
  double startedAt = 0;
  RecordingClock* clock = nullptr;  // handed in at set-up
  CancelTick levels;                // write queue: the levels tick
  bool stopped = false;             // on the main thread only

  // Keeping the tracks going through changes of devices and the server.
  CapturePlan plan;         // main thread
  std::string outputUID;    // main thread: the output device the system capture is built on
  bool micLost = false;     // main thread: the track has no capture and says so
  bool systemLost = false;  // main thread
  // Any thread: the loop changes are looked at on, while they are followed,
  // and whether a look is already waiting there.
  std::atomic<MainLoop*> followOn{nullptr};
  std::atomic<bool> recheckPosted{false};
  std::function<void()> recheck;  // set before `followOn`
  // Main thread: the device a capture last failed to start on (set-up's
  // failures included); it is not tried again until it changes, goes away
  // or the server returns, so a refused capture is reported once.
  std::string systemFailedOn;
  std::string micFailedOn;
  TrackFlow micFlow, systemFlow;
  CancelTick cover;           // write queue: the tick of a lost track's silence
  bool ticksStopped = false;  // write queue: the stop has come, no tick starts again
};

inline constexpr const char* callAppSilentNote = "call app not playing audio yet, recording everything the Mac plays";
inline constexpr const char* folderTakenText = "another recording is writing into this folder";

// Audio allowed to wait for the write queue, per track: a disk that stalls
// for longer costs the audio past this (made up for with silence, and
// reported), never unbounded memory. 20 s of 48 kHz stereo is 7.7 MB.
inline constexpr double kMaxQueuedSeconds = 20;

// Everything from the directory to the "started" event; both captures run
// when it returns (as far as they could be started). `beforeStarted` runs
// right before that event is written.
void setUp(Recording& recording, SoundServer& server, RecordingClock& clock, const LineSink& sink,
           const RecordOptions& options, const std::function<void()>& beforeStarted = {});

// The system capture on `recording.outputUID` and the microphone capture on
// `device`, as the server is in `state` (nothing: no server), with their
// set-up events; true when the capture runs.
bool startSystemAudio(Recording& recording, SoundServer& server, const std::optional<SoundServerState>& state,
                      const LineSink& sink);
bool startMicrophone(Recording& recording, SoundServer& server, const std::optional<SoundServerState>& state,
                     const LineSink& sink, const std::string& device);
void stopSystemAudio(Recording& recording, SoundServer& server);
void stopMicrophone(Recording& recording, SoundServer& server);

// From now on SIGTERM and SIGINT stop the recording and SIGUSR1 and SIGUSR2
// pause and resume it, on `mainLoop`, instead of ending the process. Taken
// before the started event, so that a host that stops the recording as soon
// as it sees that event always gets the final event.
void takeSignals(Recording& recording, SoundServer& server, const LineSink& sink, MainLoop& mainLoop);

// Starts the levels timer and, unless `stdinFd` is -1, the watch on
// standard input whose end stops the recording. The watch keeps the main
// loop alive for as long as it may post to it.
void startControl(Recording& recording, SoundServer& server, const LineSink& sink,
                  const std::shared_ptr<MainLoop>& mainLoop, int stdinFd);

// Follows the devices and the sound server while recording (main loop):
// a track whose device was not named follows the default device; a device
// that goes away, or a server that is lost, ends that track's capture with
// an error event, and silence keeps the track on the wall clock until a
// capture can be built again (the same device, or the server back).
void watchDevices(Recording& recording, SoundServer& server, const LineSink& sink, MainLoop& mainLoop);
// Looks at the devices again and builds, moves or gives up each capture as
// they now require. Main loop.
void recheckCaptures(Recording& recording, SoundServer& server, const LineSink& sink);
// Main loop, at stop: no more changes are followed.
void unwatchDevices(Recording& recording, SoundServer& server);
// Any thread: something changed for the captures; they are looked at again
// on the main loop (once for a burst), while changes are followed.
void noticeChange(Recording& recording);
// Write queue, at stop: silence for every lost track up to now, and for a
// live one from its last audio up to `stopAt`, when its capture stopped.
void coverUntilStop(Recording& recording, double stopAt);

// Write queue: silence for a lost track from its last audio on, kept up
// until its capture delivers again.
void coverLostTrack(Recording& recording, TrackFlow& flow, MonoWriter& writer);

void setPaused(Recording& recording, const LineSink& sink, bool paused);

// Tears the capture down, closes both tracks after every buffer captured
// before, writes the final event and stops `mainLoop`. A second call does
// nothing. Runs on the main loop's thread.
void stop(Recording& recording, SoundServer& server, const LineSink& sink, MainLoop& mainLoop);

// The whole command: set-up, then the main loop until stopped. Returns the
// exit status.
int record(SoundServer& server, RecordingClock& clock, const LineSink& sink, const RecordOptions& options);

}  // namespace zem::recorder
