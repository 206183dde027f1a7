// Captures on the sound server, handing their chunks on: a source read
// directly (a microphone, or the monitor of an output device), or the
// playback streams of chosen processes on an output mixed together, clocked
// by that output's monitor.
//
// Everything here runs with the threaded main loop's lock held: set-up and
// teardown by the caller, the stream callbacks by the loop's own thread.
// A capture keeps its context alive while it exists, and never moves: its
// streams are fixed to their device, so a device that goes away ends the
// capture (`ended`) instead of letting the server move it to another.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../sound_server.h"

struct pa_context;
struct pa_stream;
struct pa_sink_input_info;
struct pa_operation;
struct pa_threaded_mainloop;

namespace zem::recorder::pulse {

class Capture {
 public:
  // A capture of one source as 32-bit float interleaved samples at `rate`
  // and `channels` (the server converts). `ended` is called once, on the
  // loop's thread, when the capture ends by itself (its device went away,
  // the server was lost).
  static std::unique_ptr<Capture> ofSource(pa_threaded_mainloop* loop, pa_context* context, const std::string& source,
                                           double rate, std::uint32_t channels, ChunkHandler chunks, EndHandler ended,
                                           SoundStatus& status);
  // The playback streams of the processes `pids` on the output whose monitor
  // is `monitorSource`, each captured on its own and mixed, in stereo at
  // `rate`, one chunk for each chunk of the monitor.
  static std::unique_ptr<Capture> ofProcesses(pa_threaded_mainloop* loop, pa_context* context,
                                              const std::string& monitorSource, double rate,
                                              const std::set<std::int32_t>& pids, ChunkHandler chunks, EndHandler ended,
                                              SoundStatus& status);
  ~Capture();  // disconnects every stream; no handler is called after

  // The capture has ended by itself: tells `ended`, once.
  void end();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // A playback stream appeared, changed or went away on the server.
  void sinkInputEvent(std::uint32_t index, bool removed);
  // Hands on what is still gathered; called when the capture is stopped.
  void flush();

  struct Follower;  // the capture of one followed playback stream
  struct Pending;   // a question to the server whose answer has not come

 private:
  Capture() = default;
  bool connectMain(const std::string& source, SoundStatus& status);
  void lookUp(std::uint32_t sinkInput);
  Pending* ask(std::uint32_t sinkInput);
  void asked(Pending* pending, pa_operation* operation);
  void answered(Pending* pending);
  static void onSinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
  static void onMainState(pa_stream* stream, void* self);
  void consider(const pa_sink_input_info* info);
  void follow(std::uint32_t sinkInput, std::uint32_t sink, const char* monitorSource);
  static void onMainRead(pa_stream* stream, std::size_t bytes, void* self);
  void cycle(const float* samples, std::size_t count);
  void deliver(bool all = false);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* main_ = nullptr;
  ChunkHandler chunks_;
  double rate_ = 0;
  std::uint32_t channels_ = 0;
  bool mixdown_ = false;
  std::set<std::int32_t> pids_;
  std::map<std::uint32_t, std::unique_ptr<Follower>> followers_;  // by sink input
  std::vector<float> gathered_;                                   // captured samples not yet handed on
  // Cancelled at teardown, so that no answer ever reaches a capture that is gone.
  std::list<std::unique_ptr<Pending>> pending_;
  EndHandler ended_;
  bool over_ = false;  // `ended` has been told
};

}  // namespace zem::recorder::pulse
