#include "pulse_capture.h"

#include <pulse/pulseaudio.h>

#include "bounded_wait.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zem::recorder::pulse {

namespace {

// About 20 ms of audio per piece from the server.
constexpr pa_usec_t kCycle = 20 * PA_USEC_PER_MSEC;
// The server hands over pieces as short as its devices' periods (a few
// milliseconds); a chunk is handed on once this much has been gathered, like
// a device with a 100 ms buffer, which keeps the per-chunk work (a copy, a
// hand-off, a wake-up of the writer) to ten times a second.
constexpr double kBlockSeconds = 0.1;
// A followed stream may run ahead of the clock by this much before its
// oldest samples are let go.
constexpr double kMaxAheadSeconds = 1.0;

pa_stream* newRecordStream(pa_context* context, const char* name, double rate, std::uint32_t channels,
                           pa_buffer_attr& attr) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate), static_cast<std::uint8_t>(channels)};
  if (!pa_sample_spec_valid(&spec)) return nullptr;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
  pa_stream* stream = pa_stream_new_with_proplist(context, name, &spec, nullptr, props);
  pa_proplist_free(props);
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kCycle, &spec));
  return stream;
}

void closeStream(pa_stream*& stream) {
  if (!stream) return;
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

// Takes whatever the stream has ready, calling `take(samples, count)` for
// each piece; a gap the server reports comes as nullptr.
template <typename Take>
void drain(pa_stream* stream, Take take) {
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    take(static_cast<const float*>(data), bytes / sizeof(float));
    pa_stream_drop(stream);
  }
}

std::optional<std::int32_t> pidOf(const pa_proplist* props) {
  const char* text = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!text) return std::nullopt;
  std::int32_t pid = 0;
  auto [end, error] = std::from_chars(text, text + std::strlen(text), pid);
  if (error != std::errc() || *end) return std::nullopt;
  return pid;
}

SoundStatus statusOf(pa_context* context) {
  return pa_context_errno(context) == PA_ERR_NOENTITY ? SoundStatus::noDevice : SoundStatus::refused;
}

}  // namespace

struct Capture::Follower {
  Capture* owner = nullptr;
  std::uint32_t sinkInput = PA_INVALID_INDEX;
  std::uint32_t sink = PA_INVALID_INDEX;
  pa_stream* stream = nullptr;
  std::vector<float> fifo;  // stereo frames not yet mixed
  std::size_t readAt = 0;   // samples of fifo already mixed
  bool ended = false;

  std::size_t pending() const { return fifo.size() - readAt; }

  void push(const float* samples, std::size_t count) {
    if (readAt > 0 && readAt * 2 >= fifo.size()) {
      fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(readAt));
      readAt = 0;
    }
    if (samples)
      fifo.insert(fifo.end(), samples, samples + count);
    else
      fifo.resize(fifo.size() + count, 0.0f);
    std::size_t limit = static_cast<std::size_t>(owner->rate_ * kMaxAheadSeconds) * 2;
    if (pending() > limit) readAt = fifo.size() - limit;
  }

  static void onRead(pa_stream* stream, std::size_t, void* self) {
    auto* f = static_cast<Follower*>(self);
    drain(stream, [f](const float* samples, std::size_t count) { f->push(samples, count); });
  }

  static void onState(pa_stream* stream, void* self) {
    auto* f = static_cast<Follower*>(self);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    // The server ends a stream's capture when that stream moves to another
    // device or goes away. It is cleared on the next cycle; ask whether the
    // stream still exists somewhere to follow it there.
    f->ended = true;
    f->owner->lookUp(f->sinkInput);
  }
};

struct Capture::Pending {
  Capture* capture = nullptr;
  std::uint32_t sinkInput = PA_INVALID_INDEX;
  pa_operation* operation = nullptr;
};

Capture::Pending* Capture::ask(std::uint32_t sinkInput) {
  pending_.push_back(std::make_unique<Pending>(Pending{this, sinkInput}));
  return pending_.back().get();
}

// Keeps the operation the question became; one the server could not take
// is no question at all.
void Capture::asked(Pending* pending, pa_operation* operation) {
  if (operation)
    pending->operation = operation;
  else
    answered(pending);
}

void Capture::answered(Pending* pending) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->get() != pending) continue;
    if (pending->operation) pa_operation_unref(pending->operation);
    pending_.erase(it);
    return;
  }
}

std::unique_ptr<Capture> Capture::ofSource(pa_threaded_mainloop* loop, pa_context* context, const std::string& source,
                                           double rate, std::uint32_t channels, ChunkHandler chunks, EndHandler ended,
                                           SoundStatus& status) {
  std::unique_ptr<Capture> capture(new Capture);
  capture->loop_ = loop;
  capture->context_ = pa_context_ref(context);
  capture->chunks_ = std::move(chunks);
  capture->ended_ = std::move(ended);
  capture->rate_ = rate;
  capture->channels_ = channels;
  if (!capture->connectMain(source, status)) return nullptr;
  return capture;
}

std::unique_ptr<Capture> Capture::ofProcesses(pa_threaded_mainloop* loop, pa_context* context,
                                              const std::string& monitorSource, double rate,
                                              const std::set<std::int32_t>& pids, ChunkHandler chunks, EndHandler ended,
                                              SoundStatus& status) {
  std::unique_ptr<Capture> capture(new Capture);
  capture->loop_ = loop;
  capture->context_ = pa_context_ref(context);
  capture->chunks_ = std::move(chunks);
  capture->ended_ = std::move(ended);
  capture->rate_ = rate;
  capture->channels_ = 2;
  capture->mixdown_ = true;
  capture->pids_ = pids;
  if (!capture->connectMain(monitorSource, status)) return nullptr;
  // Follow every playback stream of the chosen processes that exists now;
  // later ones arrive through sinkInputEvent().
  Pending* pending = capture->ask(PA_INVALID_INDEX);
  capture->asked(pending, pa_context_get_sink_input_info_list(capture->context_, onSinkInputInfo, pending));
  return capture;
}

Capture::~Capture() {
  for (auto& pending : pending_) {
    if (!pending->operation) continue;
    pa_operation_cancel(pending->operation);
    pa_operation_unref(pending->operation);
  }
  pending_.clear();
  for (auto& [index, follower] : followers_) closeStream(follower->stream);
  closeStream(main_);
  if (context_) pa_context_unref(context_);
}

void Capture::end() {
  if (over_) return;
  over_ = true;
  if (ended_) ended_();
}

void Capture::onMainState(pa_stream* stream, void* self) {
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
  // Ended by the server: its device went away (the stream may not move), or
  // the server itself did.
  static_cast<Capture*>(self)->end();
}

bool Capture::connectMain(const std::string& source, SoundStatus& status) {
  pa_buffer_attr attr;
  main_ = newRecordStream(context_, "Zembra recorder", rate_, channels_, attr);
  if (!main_) {
    status = SoundStatus::unsupportedFormat;
    return false;
  }
  pa_stream_set_state_callback(
      main_, [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      loop_);
  // Never moved: a capture of a device that goes away must end, not carry
  // on with whatever the server would move it to (a microphone in place of
  // an output, an output's monitor in place of a microphone).
  if (pa_stream_connect_record(main_, source.c_str(), &attr,
                               static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
    status = statusOf(context_);
    closeStream(main_);
    return false;
  }
  waitOnServer(loop_, context_, [&] {
    pa_stream_state_t state = pa_stream_get_state(main_);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (pa_stream_get_state(main_) != PA_STREAM_READY) {
    // Refused, or no answer in time.
    status = PA_STREAM_IS_GOOD(pa_stream_get_state(main_)) ? SoundStatus::noServer : statusOf(context_);
    closeStream(main_);
    return false;
  }
  pa_stream_set_state_callback(main_, onMainState, this);
  pa_stream_set_read_callback(main_, onMainRead, this);
  status = SoundStatus::ok;
  return true;
}

void Capture::sinkInputEvent(std::uint32_t index, bool removed) {
  if (!mixdown_) return;
  if (removed) {
    // Its capture ends with it and is cleared on the next cycle.
    return;
  }
  lookUp(index);
}

// Asks the server about one playback stream; the answer goes to consider().
void Capture::lookUp(std::uint32_t sinkInput) {
  Pending* pending = ask(sinkInput);
  asked(pending, pa_context_get_sink_input_info(context_, sinkInput, onSinkInputInfo, pending));
}

void Capture::onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
  auto* p = static_cast<Pending*>(user);
  if (eol) return p->capture->answered(p);
  p->capture->consider(info);
}

// Follows a playback stream when it belongs to the chosen processes and is
// not followed where it plays now, once the monitor of its device is known.
void Capture::consider(const pa_sink_input_info* info) {
  auto pid = pidOf(info->proplist);
  if (!pid || !pids_.count(*pid)) return;
  if (auto f = followers_.find(info->index);
      f != followers_.end() && !f->second->ended && f->second->sink == info->sink)
    return;
  Pending* pending = ask(info->index);
  asked(pending, pa_context_get_sink_info_by_index(
                     context_, info->sink,
                     [](pa_context*, const pa_sink_info* sink, int eol, void* user) {
                       auto* p = static_cast<Pending*>(user);
                       if (eol) return p->capture->answered(p);
                       p->capture->follow(p->sinkInput, sink->index, sink->monitor_source_name);
                     },
                     pending));
}

void Capture::follow(std::uint32_t sinkInput, std::uint32_t sink, const char* monitorSource) {
  auto& slot = followers_[sinkInput];
  if (slot && !slot->ended && slot->sink == sink) return;
  if (slot) closeStream(slot->stream);
  slot = std::make_unique<Follower>();
  slot->owner = this;
  slot->sinkInput = sinkInput;
  slot->sink = sink;
  pa_buffer_attr attr;
  slot->stream = newRecordStream(context_, "Zembra recorder (application)", rate_, 2, attr);
  if (!slot->stream) return void(followers_.erase(sinkInput));
  pa_stream_set_monitor_stream(slot->stream, sinkInput);
  pa_stream_set_read_callback(slot->stream, Follower::onRead, slot.get());
  pa_stream_set_state_callback(slot->stream, Follower::onState, slot.get());
  if (pa_stream_connect_record(slot->stream, monitorSource, &attr,
                               static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
    closeStream(slot->stream);
    followers_.erase(sinkInput);
  }
}

void Capture::onMainRead(pa_stream* stream, std::size_t, void* self) {
  auto* capture = static_cast<Capture*>(self);
  drain(stream, [capture](const float* samples, std::size_t count) { capture->cycle(samples, count); });
}

// One piece of the clock stream. A plain capture hands it on as it is (a
// gap as silence); a mix-down hands on, for as many frames, the sum of what
// the followed streams captured.
void Capture::cycle(const float* samples, std::size_t count) {
  const std::size_t frames = count / channels_;
  if (frames == 0) return;
  if (!mixdown_) {
    if (samples)
      gathered_.insert(gathered_.end(), samples, samples + frames * channels_);
    else
      gathered_.resize(gathered_.size() + frames * channels_, 0.0f);
    return deliver();
  }
  for (auto it = followers_.begin(); it != followers_.end();) {
    if (it->second->ended) {
      closeStream(it->second->stream);
      it = followers_.erase(it);
    } else {
      ++it;
    }
  }
  const std::size_t at = gathered_.size();
  gathered_.resize(at + frames * 2, 0.0f);
  float* mix = gathered_.data() + at;
  for (auto& [index, f] : followers_) {
    std::size_t take = std::min(f->pending(), frames * 2);
    const float* from = f->fifo.data() + f->readAt;
    for (std::size_t i = 0; i < take; ++i) mix[i] += from[i];
    f->readAt += take;
  }
  deliver();
}

void Capture::deliver(bool all) {
  const std::size_t frames = gathered_.size() / channels_;
  if (frames == 0 || (!all && double(frames) < kBlockSeconds * rate_)) return;
  chunks_(gathered_.data(), frames);
  gathered_.clear();
}

void Capture::flush() { deliver(true); }

}  // namespace zem::recorder::pulse
