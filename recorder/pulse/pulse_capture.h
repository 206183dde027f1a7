// Captures on the sound server that feed an IO proc's block: a source read
// directly (a microphone), or a tap (the monitor of an output device, or
// the playback streams of chosen processes mixed to stereo).
//
// Everything here runs with the threaded main loop's lock held: set-up and
// teardown by the caller, the stream callbacks by the loop's own thread.
// A capture keeps its context alive while it exists, and never moves: its
// streams are fixed to their device, so a device that goes away ends the
// capture (`onLost`) instead of letting the server move it to another.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../hal.h"

struct pa_context;
struct pa_stream;
struct pa_sink_input_info;
struct pa_operation;
struct pa_threaded_mainloop;

namespace zem::recorder::pulse {

// What a tap's capture is made of.
struct TapPlan {
  std::string monitorSource;  // the monitor of the tapped output device: the capture's clock
  double rate = 48000;        // the tap's rate; the tap is always float stereo
  bool allProcesses = true;
  std::set<std::int32_t> pids;  // the processes of a mix-down
};

class Capture {
 public:
  // A capture of one source at its own rate and channel count, as 32-bit
  // float interleaved samples.
  // `onLost` is called once, on the loop's thread, when the capture ends
  // by itself (its device went away, the server was lost).
  static std::unique_ptr<Capture> ofSource(pa_threaded_mainloop* loop, pa_context* context, const std::string& source,
                                           double rate, std::uint32_t channels, hal::IOBlock block,
                                           std::function<void()> onLost, hal::OSStatus& status);
  static std::unique_ptr<Capture> ofTap(pa_threaded_mainloop* loop, pa_context* context, const TapPlan& plan,
                                        hal::IOBlock block, std::function<void()> onLost, hal::OSStatus& status);
  ~Capture();  // disconnects every stream; the block is never called after

  // False once the capture has ended by itself. Any thread.
  bool alive() const { return !lost_.load(); }
  // The server is gone: the capture has ended.
  void markLost();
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
  bool connectMain(const std::string& source, hal::OSStatus& status);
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
  hal::IOBlock block_;
  double rate_ = 0;
  std::uint32_t channels_ = 0;
  bool mixdown_ = false;
  std::set<std::int32_t> pids_;
  std::map<std::uint32_t, std::unique_ptr<Follower>> followers_;  // by sink input
  std::vector<float> gathered_;                                   // captured samples not yet handed to the block
  // Cancelled at teardown, so that no answer ever reaches a capture that is gone.
  std::list<std::unique_ptr<Pending>> pending_;
  std::function<void()> onLost_;
  std::atomic<bool> lost_{false};
};

}  // namespace zem::recorder::pulse
