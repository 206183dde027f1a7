// The connection's lifetime and the captures.
#include "pulse_server.h"

#include <pulse/pulseaudio.h>

#include "bounded_wait.h"
#include "loop_lock.h"

namespace zem::recorder::pulse {

namespace {

// What the server says about one sink or source, asked by name.
struct Described {
  pa_threaded_mainloop* loop = nullptr;
  std::string name;
  bool answered = false;
  bool found = false;
  std::string monitor;  // a sink's monitor source
  bool isMonitor = false;
};

void onSinkNamed(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* d = static_cast<Described*>(user);
  // PipeWire answers for "<sink>.monitor" with the sink itself.
  if (info && info->name && d->name == info->name) {
    d->found = true;
    d->monitor = info->monitor_source_name ? info->monitor_source_name : "";
  }
  if (eol) {
    d->answered = true;
    pa_threaded_mainloop_signal(d->loop, 0);
  }
}

void onSourceNamed(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* d = static_cast<Described*>(user);
  if (info && info->name && d->name == info->name) {
    d->found = true;
    d->isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
  }
  if (eol) {
    d->answered = true;
    pa_threaded_mainloop_signal(d->loop, 0);
  }
}

// Asks and waits for the answer; false when none came in time.
template <typename Ask>
bool describe(pa_threaded_mainloop* loop, pa_context* context, Described& d, Ask ask) {
  pa_operation* operation = ask(&d);
  if (!operation) return false;
  waitOnServer(loop, context, [&] { return d.answered || pa_context_get_state(context) != PA_CONTEXT_READY; });
  if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return d.answered;
}

}  // namespace

PulseServer::PulseServer() = default;

PulseServer::~PulseServer() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  captures_.clear();
  watcher_ = nullptr;
  keepConnected_ = false;
  if (retry_) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
  if (pending_) {
    pa_context_set_state_callback(pending_, nullptr, nullptr);
    pa_context_disconnect(pending_);
    pa_context_unref(pending_);
  }
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

SoundStatus PulseServer::sourceFor(const std::string& device, std::string& source, bool& monitor) {
  Described sink;
  sink.loop = loop_;
  sink.name = device;
  if (!describe(loop_, context_, sink, [&](Described* d) {
        return pa_context_get_sink_info_by_name(context_, device.c_str(), onSinkNamed, d);
      }))
    return SoundStatus::noServer;
  if (sink.found) {
    if (sink.monitor.empty()) return SoundStatus::noDevice;
    source = sink.monitor;
    monitor = true;
    return SoundStatus::ok;
  }
  Described input;
  input.loop = loop_;
  input.name = device;
  if (!describe(loop_, context_, input, [&](Described* d) {
        return pa_context_get_source_info_by_name(context_, device.c_str(), onSourceNamed, d);
      }))
    return SoundStatus::noServer;
  // A monitor is no device of its own.
  if (!input.found || input.isMonitor) return SoundStatus::noDevice;
  source = device;
  monitor = false;
  return SoundStatus::ok;
}

SoundStatus PulseServer::startCapture(const CaptureRequest& request, ChunkHandler chunks, EndHandler ended,
                                      CaptureID& id) {
  ZEM_CHECK(affinity_.holds(), "a PulseServer is called from one thread");
  if (!connected()) return SoundStatus::noServer;
  Locked lock(loop_);
  if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return SoundStatus::noServer;
  std::string source;
  bool monitor = false;
  if (SoundStatus status = sourceFor(request.device, source, monitor); status != SoundStatus::ok) return status;
  // Only an output's sound can be had per process.
  if (request.onlyProcesses && !monitor) return SoundStatus::noDevice;
  SoundStatus status = SoundStatus::ok;
  std::unique_ptr<Capture> capture =
      request.onlyProcesses ? Capture::ofProcesses(loop_, context_, source, request.rate, request.processes,
                                                   std::move(chunks), std::move(ended), status)
                            : Capture::ofSource(loop_, context_, source, request.rate, request.channels,
                                                std::move(chunks), std::move(ended), status);
  if (!capture) return status;
  id = nextCapture_++;
  captures_[id] = std::move(capture);
  return SoundStatus::ok;
}

void PulseServer::stopCapture(CaptureID id) {
  ZEM_CHECK(affinity_.holds(), "a PulseServer is called from one thread");
  if (!loop_) return;
  Locked lock(loop_);
  auto found = captures_.find(id);
  if (found == captures_.end()) return;
  // What was captured before the stop still reaches the handler.
  found->second->flush();
  captures_.erase(found);
}

}  // namespace zem::recorder::pulse
