// The connection to the sound server: the first connection, the server's
// notices of change, the loss of the server and its reconnection.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include "bounded_wait.h"
#include "loop_lock.h"
#include "pulse_server.h"

namespace zem::recorder::pulse {

namespace {

// Between reconnection attempts: a returning server is found within about
// a second, and a server that stays away costs two tries a second.
constexpr pa_usec_t kRetryEvery = 500 * PA_USEC_PER_MSEC;

void signalLoop(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

void freeTimer(pa_threaded_mainloop* loop, pa_time_event*& timer) {
  if (!timer) return;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
  api->time_free(timer);
  timer = nullptr;
}

}  // namespace

bool PulseServer::startLoop() {
  // The loop runs for the life of this object, with or without a server:
  // reconnection and its timers live on it.
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return false;
  if (pa_threaded_mainloop_start(loop_) != 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    return false;
  }
  return true;
}

pa_context* PulseServer::newContext() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Zembra recorder");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "zembra.recorder");
  pa_context* context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Zembra recorder", props);
  pa_proplist_free(props);
  return context;
}

bool PulseServer::connected() {
  if (!loop_ && (tried_ || !startLoop())) {
    tried_ = true;
    return false;
  }
  Locked lock(loop_);
  if (context_) return true;
  if (tried_) return false;  // a listener's reconnection brings it back, if anything does
  tried_ = true;
  pa_context* context = newContext();
  if (!context) return false;
  pa_context_set_state_callback(context, signalLoop, loop_);
  bool ready = false;
  // The server the session names (PULSE_SERVER, the client configuration,
  // the user's runtime directory); never spawn one.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) {
    waitOnServer(loop_, context, [&] {
      pa_context_state_t state = pa_context_get_state(context);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    ready = pa_context_get_state(context) == PA_CONTEXT_READY;
  }
  if (!ready) {
    refusal_ = pa_context_errno(context);
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);  // also a connection still waiting for answers
    pa_context_unref(context);
    if (keepConnected_) scheduleReconnect();
    return false;
  }
  adopt(context);
  return true;
}

void PulseServer::adopt(pa_context* context) {
  context_ = context;
  pa_context_set_state_callback(context, onContextState, this);
  pa_context_set_subscribe_callback(
      context,
      [](pa_context* c, pa_subscription_event_type_t t, std::uint32_t i, void* self) {
        onSubscription(c, static_cast<int>(t), i, self);
      },
      this);
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                        PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT);
  if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
  learn(context);
}

void PulseServer::onContextState(pa_context* context, void* self) {
  auto* server = static_cast<PulseServer*>(self);
  pa_threaded_mainloop_signal(server->loop_, 0);
  const pa_context_state_t state = pa_context_get_state(context);
  if (context == server->context_ && (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)) server->lose();
}

void PulseServer::lose() {
  pa_context* gone = context_;
  context_ = nullptr;
  pa_context_set_state_callback(gone, nullptr, nullptr);
  pa_context_set_subscribe_callback(gone, nullptr, nullptr);
  // The captures hold their own references to it until they are destroyed.
  pa_context_unref(gone);
  for (auto& [id, capture] : captures_) capture->end();
  knownDevices_.clear();
  defaultSink_.clear();
  defaultSource_.clear();
  tell(SoundChange::serverLost);
  if (keepConnected_) scheduleReconnect();
}

void PulseServer::scheduleReconnect() {
  if (pending_) return;
  pending_ = newContext();
  if (!pending_) return;
  pa_context_set_state_callback(pending_, onPendingState, this);
  retry_ = pa_context_rttime_new(pending_, pa_rtclock_now() + kRetryEvery, onRetry, this);
}

void PulseServer::onRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* server = static_cast<PulseServer*>(self);
  freeTimer(server->loop_, server->retry_);
  pa_context* attempt = server->pending_;
  const int result = pa_context_connect(attempt, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  if (server->pending_ != attempt) return;  // it ended at once, and the next one is under way
  if (result < 0) {
    // No server to be had now: the next attempt.
    server->pending_ = nullptr;
    pa_context_set_state_callback(attempt, nullptr, nullptr);
    pa_context_unref(attempt);
    server->scheduleReconnect();
    return;
  }
  // A server that takes the connection but never answers is given up on.
  server->retry_ =
      pa_context_rttime_new(server->pending_, pa_rtclock_now() + kServerWaitMicroseconds, onGiveUp, server);
}

void PulseServer::onGiveUp(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* server = static_cast<PulseServer*>(self);
  freeTimer(server->loop_, server->retry_);
  if (server->pending_) pa_context_disconnect(server->pending_);  // on to onPendingState
}

void PulseServer::onPendingState(pa_context* context, void* self) {
  auto* server = static_cast<PulseServer*>(self);
  if (context != server->pending_) return;
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    freeTimer(server->loop_, server->retry_);
    server->pending_ = nullptr;
    server->adopt(context);
    server->tell(SoundChange::serverBack);
    return;
  }
  if (state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED) return;
  freeTimer(server->loop_, server->retry_);
  server->pending_ = nullptr;
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_unref(context);
  server->scheduleReconnect();
}

void PulseServer::onSubscription(pa_context*, int event, std::uint32_t index, void* self) {
  auto* server = static_cast<PulseServer*>(self);
  const auto type = static_cast<pa_subscription_event_type_t>(event);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  const bool removed = kind == PA_SUBSCRIPTION_EVENT_REMOVE;
  switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
      for (auto& [id, capture] : server->captures_) capture->sinkInputEvent(index, removed);
      return;
    case PA_SUBSCRIPTION_EVENT_SERVER:
      server->serverEvent();
      return;
    case PA_SUBSCRIPTION_EVENT_SINK:
    case PA_SUBSCRIPTION_EVENT_SOURCE:
      // A device that changes (its volume, whether it runs) is the same device.
      if (kind != PA_SUBSCRIPTION_EVENT_CHANGE)
        server->deviceEvent(facility == PA_SUBSCRIPTION_EVENT_SINK, index, removed);
      return;
    default:
      return;
  }
}

void PulseServer::watch(ChangeHandler changed) {
  ZEM_CHECK(affinity_.holds(), "a PulseServer is called from one thread");
  if (!loop_ && !startLoop()) return;
  Locked lock(loop_);
  watcher_ = std::move(changed);
  // Someone follows the server now: when it is lost (or never came), it is
  // sought again in the background.
  keepConnected_ = true;
  if (!context_ && tried_) scheduleReconnect();
}

void PulseServer::unwatch() {
  ZEM_CHECK(affinity_.holds(), "a PulseServer is called from one thread");
  if (!loop_) return;
  Locked lock(loop_);
  watcher_ = nullptr;
  keepConnected_ = false;
}

}  // namespace zem::recorder::pulse
