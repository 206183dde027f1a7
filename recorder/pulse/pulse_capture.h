// Captures on the sound server that feed an IO proc's block: a source read
// directly (a microphone), or a tap (the monitor of an output device, or
// the playback streams of chosen processes mixed to stereo).
//
// Everything here runs with the threaded main loop's lock held: set-up and
// teardown by the caller, the stream callbacks by the loop's own thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../hal.h"

struct pa_context;
struct pa_stream;
struct pa_sink_input_info;
struct pa_threaded_mainloop;

namespace zem::pulse {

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
  static std::unique_ptr<Capture> ofSource(pa_threaded_mainloop* loop, pa_context* context, const std::string& source,
                                           double rate, std::uint32_t channels, hal::IOBlock block,
                                           hal::OSStatus& status);
  static std::unique_ptr<Capture> ofTap(pa_threaded_mainloop* loop, pa_context* context, const TapPlan& plan,
                                        hal::IOBlock block, hal::OSStatus& status);
  ~Capture();  // disconnects every stream; the block is never called after
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // A playback stream appeared, changed or went away on the server.
  void sinkInputEvent(std::uint32_t index, bool removed);
  // Hands on what is still gathered; called when the capture is stopped.
  void flush();

  struct Follower;  // the capture of one followed playback stream

 private:
  Capture() = default;
  bool connectMain(const std::string& source, hal::OSStatus& status);
  void lookUp(std::uint32_t sinkInput);
  static void onSinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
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
  std::vector<float> gathered_;  // captured samples not yet handed to the block
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for answers that come after teardown
};

}  // namespace zem::pulse
