// The sound server on PulseAudio (or PipeWire's pulse server), spoken to
// directly: sinks are the output devices, sources that are not monitors the
// input devices, the clients with streams the processes with sound; a
// capture is a record stream on a source (an output's monitor for its
// sound), or one per chosen process's playback stream, mixed.
//
// A server that is lost (PulseAudio or PipeWire restarting) is reconnected
// in the background while someone watches: an attempt every half second,
// each given a few seconds.
//
// Threads: called from one thread (checked builds hold it to the first
// one); captures' chunks and ends and the notices of change come on the
// client library's thread, with its lock held.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "../sound_server.h"
#include "common/checks.h"
#include "pulse_capture.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_mainloop_api;
struct pa_time_event;
struct pa_sink_info;
struct pa_source_info;
struct pa_server_info;

namespace zem::recorder::pulse {

class PulseServer : public SoundServer {
 public:
  PulseServer();
  ~PulseServer() override;
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  std::optional<SoundServerState> state() override;
  SoundStatus startCapture(const CaptureRequest& request, ChunkHandler chunks, EndHandler ended,
                           CaptureID& id) override;
  void stopCapture(CaptureID id) override;
  CaptureAccess captureAccess() override;
  void watch(ChangeHandler changed) override;
  void unwatch() override;

 private:
  // The connection (pulse_connection.cpp). Connects on first use; false
  // when no server can be reached. Main thread, without the loop's lock.
  bool connected();
  bool startLoop();
  pa_context* newContext();
  // With the loop's lock held: a ready context's own callbacks; the server
  // is gone; reconnect attempts.
  void adopt(pa_context* context);
  void lose();
  void scheduleReconnect();
  static void onContextState(pa_context* context, void* self);
  static void onPendingState(pa_context* context, void* self);
  static void onRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
  static void onGiveUp(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
  static void onSubscription(pa_context* context, int event, std::uint32_t index, void* self);

  // What the notices are about (pulse_notices.cpp), with the loop's lock
  // held: the devices and defaults known, learnt when a connection is
  // adopted and kept up from the server's events, so that each real change
  // is told once.
  void learn(pa_context* context);
  void deviceEvent(bool sink, std::uint32_t index, bool removed);
  void serverEvent();
  void sinkKnown(const pa_sink_info* info, bool tellIt);
  void sourceKnown(const pa_source_info* info, bool tellIt);
  void defaultsKnown(const pa_server_info* info, bool tellIt);
  void tell(SoundChange change);

  // The output a capture of `device`'s sound reads, or the input itself:
  // the source to record, and whether it is an output's monitor. Main
  // thread, the loop's lock held.
  SoundStatus sourceFor(const std::string& device, std::string& source, bool& monitor);

  std::map<CaptureID, std::unique_ptr<Capture>> captures_;  // loop's lock
  CaptureID nextCapture_ = 1;
  ChangeHandler watcher_;                                  // loop's lock
  std::set<std::pair<bool, std::uint32_t>> knownDevices_;  // loop's lock: (is a sink, index)
  std::string defaultSink_, defaultSource_;                // loop's lock

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;   // loop's lock: the ready connection, if any
  pa_context* pending_ = nullptr;   // loop's lock: a reconnection under way
  pa_time_event* retry_ = nullptr;  // loop's lock: its next step
  bool keepConnected_ = false;      // loop's lock: someone watches, a lost server is reconnected
  bool tried_ = false;
  int refusal_ = 0;  // why the first connection failed (libpulse's error number)
  ThreadAffinity affinity_;
};

}  // namespace zem::recorder::pulse
