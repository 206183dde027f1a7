// Whether this program may capture other applications' sound: a capture of
// the default output's monitor, tried. PulseAudio refuses a client it does
// not let in (an authentication it fails, a policy module); PipeWire lets a
// client with restricted access (a sandboxed application, a socket marked
// so) make the stream, but never links it, so no sound ever comes.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include "bounded_wait.h"
#include "loop_lock.h"
#include "pulse_server.h"

namespace zem::recorder::pulse {

namespace {

// Time for the first sound: a device hands it over within its period (tens
// of milliseconds), an idle virtual one within two seconds.
constexpr unsigned kFirstSoundMicroseconds = 3'000'000;

// A Flatpak sandbox, which has no sound server unless it is given the socket.
bool inSandbox() { return ::access("/.flatpak-info", F_OK) == 0; }

struct DefaultSink {
  pa_threaded_mainloop* loop = nullptr;
  bool answered = false;
  std::string name;
};

}  // namespace

CaptureAccess PulseServer::captureAccess() {
  ZEM_CHECK(affinity_.holds(), "a PulseServer is called from one thread");
  if (!connected()) return refusal_ == PA_ERR_ACCESS || inSandbox() ? CaptureAccess::denied : CaptureAccess::unknown;
  Locked lock(loop_);
  if (!context_) return CaptureAccess::unknown;
  pa_context* context = context_;
  DefaultSink sink;
  sink.loop = loop_;
  pa_operation* asked = pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* info, void* user) {
        auto* s = static_cast<DefaultSink*>(user);
        if (info && info->default_sink_name) s->name = info->default_sink_name;
        s->answered = true;
        pa_threaded_mainloop_signal(s->loop, 0);
      },
      &sink);
  if (!asked) return CaptureAccess::unknown;
  waitOnServer(loop_, context, [&] { return sink.answered || pa_context_get_state(context) != PA_CONTEXT_READY; });
  if (pa_operation_get_state(asked) == PA_OPERATION_RUNNING) pa_operation_cancel(asked);
  pa_operation_unref(asked);
  if (!sink.answered) return CaptureAccess::unknown;
  std::string monitor;
  bool isMonitor = false;
  if (sink.name.empty() || sourceFor(sink.name, monitor, isMonitor) != SoundStatus::ok || !isMonitor)
    return CaptureAccess::unknown;

  // A record stream of our own: a gap the server reports counts for
  // nothing, only sound does.
  struct Listening {
    pa_threaded_mainloop* loop;
    bool heard = false;
  } listening{loop_};
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
  pa_stream* stream = pa_stream_new(context, "Zembra recorder (access)", &spec, nullptr);
  if (!stream) return CaptureAccess::unknown;
  pa_stream_set_state_callback(
      stream, [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      loop_);
  pa_stream_set_read_callback(
      stream,
      [](pa_stream* s, std::size_t, void* user) {
        auto* l = static_cast<Listening*>(user);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
          if (data) l->heard = true;
          pa_stream_drop(s);
        }
        if (l->heard) pa_threaded_mainloop_signal(l->loop, 0);
      },
      &listening);
  CaptureAccess answer = CaptureAccess::unknown;
  // Sound in short fragments, so that the first comes within a period.
  pa_buffer_attr attr{};
  attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
  if (pa_stream_connect_record(stream, monitor.c_str(), &attr,
                               static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY)) == 0) {
    auto over = [&] {
      return listening.heard || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) ||
             pa_context_get_state(context) != PA_CONTEXT_READY;
    };
    waitOnServer(loop_, context, over, kFirstSoundMicroseconds);
    if (listening.heard)
      answer = CaptureAccess::granted;
    else if (pa_context_get_state(context) == PA_CONTEXT_READY)
      // Refused outright, or let be and never given any sound.
      answer = pa_context_errno(context) == PA_ERR_ACCESS || PA_STREAM_IS_GOOD(pa_stream_get_state(stream))
                   ? CaptureAccess::denied
                   : CaptureAccess::unknown;
  } else if (pa_context_errno(context) == PA_ERR_ACCESS) {
    answer = CaptureAccess::denied;
  }
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  return answer;
}

}  // namespace zem::recorder::pulse
