// "record": a meeting recorded as two mono tracks, the microphone and the
// system audio, until the host stops it.
//
// Threads: set-up, the signal handlers and stop() run on the main loop's
// thread; the capture blocks on the sound platform's capture threads, which
// only copy and hand over to the write queue; track writing, levels, pause
// and resume and the final event run on the write queue. Checked builds
// hold each step to its thread.
#pragma once

#include <asio/steady_timer.hpp>

#include <filesystem>
#include <memory>
#include <optional>

#include "command_line.h"
#include "common/event_lines.h"
#include "common/main_loop.h"
#include "common/serial_queue.h"
#include "hal.h"
#include "mono_writer.h"

namespace zem {

struct Recording {
  std::filesystem::path directory;
  std::shared_ptr<MonoWriter> micWriter;
  std::shared_ptr<MonoWriter> systemWriter;
  std::unique_ptr<SerialQueue> writeQueue;
  bool paused = false;  // on the write queue only
  hal::ObjectID tap = 0;
  hal::ObjectID aggregate = 0;
  std::optional<hal::IOProcID> systemProc;
  hal::ObjectID micDevice = 0;
  std::optional<hal::IOProcID> micProc;
  double startedAt = 0;
  std::unique_ptr<asio::steady_timer> levelsTimer;  // fires on the write queue
  bool stopped = false;                              // on the main thread only
};

inline constexpr const char* aggregateName = "Zembra recorder";
inline constexpr const char* callAppSilentNote = "call app not playing audio yet, recording everything the Mac plays";

// Seconds since 1970.
double wallClock();

// Everything from the directory to the "started" event; both captures run
// when it returns (as far as they could be started). `beforeStarted` runs
// right before that event is written.
void setUp(Recording& recording, hal::Hal& hal, const LineSink& sink, const RecordOptions& options,
           const std::function<void()>& beforeStarted = {});

// From now on SIGTERM and SIGINT stop the recording and SIGUSR1 and SIGUSR2
// pause and resume it, on `mainLoop`, instead of ending the process. Taken
// before the started event, so that a host that stops the recording as soon
// as it sees that event always gets the final event.
void takeSignals(Recording& recording, hal::Hal& hal, const LineSink& sink, MainLoop& mainLoop);

// Starts the levels timer and, unless `stdinFd` is -1, the watch on
// standard input whose end stops the recording. The watch keeps the main
// loop alive for as long as it may post to it.
void startControl(Recording& recording, hal::Hal& hal, const LineSink& sink,
                  const std::shared_ptr<MainLoop>& mainLoop, int stdinFd);

void setPaused(Recording& recording, const LineSink& sink, bool paused);

// Tears the capture down, closes both tracks after every buffer captured
// before, writes the final event and stops `mainLoop`. A second call does
// nothing. Runs on the main loop's thread.
void stop(Recording& recording, hal::Hal& hal, const LineSink& sink, MainLoop& mainLoop);

// The whole command: set-up, then the main loop until stopped. Returns the
// exit status.
int record(hal::Hal& hal, const LineSink& sink, const RecordOptions& options);

}  // namespace zem
