// What the server has now: its devices, defaults and clients, asked for
// all at once.
#include "pulse_server.h"

#include <pulse/pulseaudio.h>

#include "bounded_wait.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zem::recorder::pulse {

namespace {

// What the server answered, before it is turned into objects.
struct RawDevice {
  bool isSink = false;
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t monitorOf = PA_INVALID_INDEX;  // sources only
  std::string name, description;
  bool running = false;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
};

struct Identity {
  std::string pid, appId, binary;
};

struct RawStream {
  bool playback = false;
  std::uint32_t client = PA_INVALID_INDEX;
  std::uint32_t device = PA_INVALID_INDEX;  // sink of a playback stream, source of a capture stream
  bool corked = false;
  Identity identity;  // from the stream's own properties
};

struct Gather {
  pa_threaded_mainloop* loop = nullptr;
  int pending = 0;
  bool failed = false;
  std::string defaultSink, defaultSource;
  std::vector<RawDevice> devices;
  std::vector<RawStream> streams;
  std::map<std::uint32_t, Identity> clients;

  void done(int eol) {
    if (eol < 0) failed = true;
    --pending;
    pa_threaded_mainloop_signal(loop, 0);
  }
};

std::string prop(const pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

Identity identityOf(const pa_proplist* list) {
  return {prop(list, PA_PROP_APPLICATION_PROCESS_ID), prop(list, PA_PROP_APPLICATION_ID),
          prop(list, PA_PROP_APPLICATION_PROCESS_BINARY)};
}

void onServer(pa_context*, const pa_server_info* info, void* user) {
  auto* g = static_cast<Gather*>(user);
  if (info) {
    g->defaultSink = info->default_sink_name ? info->default_sink_name : "";
    g->defaultSource = info->default_source_name ? info->default_source_name : "";
  }
  g->done(info ? 1 : -1);
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* g = static_cast<Gather*>(user);
  if (eol) return g->done(eol);
  g->devices.push_back({true, info->index, PA_INVALID_INDEX, info->name ? info->name : "",
                        info->description ? info->description : "", info->state == PA_SINK_RUNNING,
                        info->sample_spec.rate, info->sample_spec.channels});
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* g = static_cast<Gather*>(user);
  if (eol) return g->done(eol);
  g->devices.push_back({false, info->index, info->monitor_of_sink, info->name ? info->name : "",
                        info->description ? info->description : "", info->state == PA_SOURCE_RUNNING,
                        info->sample_spec.rate, info->sample_spec.channels});
}

void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
  auto* g = static_cast<Gather*>(user);
  if (eol) return g->done(eol);
  g->streams.push_back({true, info->client, info->sink, info->corked != 0, identityOf(info->proplist)});
}

void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* user) {
  auto* g = static_cast<Gather*>(user);
  if (eol) return g->done(eol);
  g->streams.push_back({false, info->client, info->source, info->corked != 0, identityOf(info->proplist)});
}

void onClient(pa_context*, const pa_client_info* info, int eol, void* user) {
  auto* g = static_cast<Gather*>(user);
  if (eol) return g->done(eol);
  g->clients[info->index] = identityOf(info->proplist);
}

std::optional<std::int32_t> parsePid(const std::string& text) {
  std::int32_t pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<SoundServerState> PulseServer::state() {
  ZEM_CHECK(affinity_.holds(), "a PulseServer is called from one thread");
  if (!connected()) return std::nullopt;
  Gather g;
  g.loop = loop_;
  pa_threaded_mainloop_lock(loop_);
  if (!context_) {  // lost since
    pa_threaded_mainloop_unlock(loop_);
    return std::nullopt;
  }
  // While this waits, the loop thread may give the connection up (lose()
  // drops context_) or adopt a new one: the wait keeps the connection it
  // asked on, and never reads context_ again.
  pa_context* context = pa_context_ref(context_);
  pa_operation* ops[] = {
      pa_context_get_server_info(context, onServer, &g),
      pa_context_get_sink_info_list(context, onSink, &g),
      pa_context_get_source_info_list(context, onSource, &g),
      pa_context_get_sink_input_info_list(context, onSinkInput, &g),
      pa_context_get_source_output_info_list(context, onSourceOutput, &g),
      pa_context_get_client_info_list(context, onClient, &g),
  };
  for (pa_operation* op : ops) {
    if (op)
      ++g.pending;
    else
      g.failed = true;
  }
  const bool answered =
      waitOnServer(loop_, context,
                   [&] { return g.pending == 0 || pa_context_get_state(context) != PA_CONTEXT_READY; }) &&
      g.pending == 0;
  // Answers that never came must not reach `g` once this returns.
  for (pa_operation* op : ops) {
    if (!op) continue;
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  const bool good = answered && !g.failed;
  // A server that stopped answering is taken as lost (a recording seeks it
  // again in the background): every later call fails at once. Only this
  // connection: one adopted meanwhile is left alone.
  if (!answered && context == context_) pa_context_disconnect(context);
  pa_context_unref(context);
  pa_threaded_mainloop_unlock(loop_);
  if (!good) return std::nullopt;

  // Sinks first, then the sources that are not monitors, each in the
  // server's order. A stream on a monitor uses its sink.
  SoundServerState state;
  std::map<std::uint32_t, std::string> sinkNames, sourceNames;  // server index -> device ID
  for (bool sinks : {true, false}) {
    for (const RawDevice& raw : g.devices) {
      if (raw.isSink != sinks || (!raw.isSink && raw.monitorOf != PA_INVALID_INDEX)) continue;
      state.devices.push_back({raw.name, raw.description, raw.isSink ? Direction::output : Direction::input,
                               raw.running, double(raw.rate), raw.channels});
      (raw.isSink ? sinkNames : sourceNames)[raw.index] = raw.name;
      if (raw.isSink && raw.name == g.defaultSink) state.defaultOutput = raw.name;
      if (!raw.isSink && raw.name == g.defaultSource) state.defaultInput = raw.name;
    }
  }
  for (const RawDevice& raw : g.devices)
    if (!raw.isSink && raw.monitorOf != PA_INVALID_INDEX && sinkNames.count(raw.monitorOf))
      sourceNames[raw.index] = sinkNames[raw.monitorOf];

  // One client per process, in the order its streams come; a client that
  // does not say which process it is stands on its own.
  std::map<std::uint64_t, std::size_t> clientAt;
  for (const RawStream& stream : g.streams) {
    // Streams without a client belong to the server's own modules (a
    // remapped source, a loopback), not to any application.
    if (stream.client == PA_INVALID_INDEX) continue;
    Identity id = stream.identity;
    if (auto client = g.clients.find(stream.client); client != g.clients.end()) {
      if (!client->second.pid.empty()) id.pid = client->second.pid;
      if (!client->second.appId.empty()) id.appId = client->second.appId;
      if (!client->second.binary.empty()) id.binary = client->second.binary;
    }
    const auto pid = parsePid(id.pid);
    const std::uint64_t key = pid ? std::uint64_t(std::uint32_t(*pid)) : (std::uint64_t(1) << 32) | stream.client;
    auto [at, added] = clientAt.try_emplace(key, state.clients.size());
    if (added) state.clients.emplace_back().pid = pid.value_or(0);
    SoundClient& client = state.clients[at->second];
    if (client.appId.empty()) client.appId = !id.appId.empty() ? id.appId : id.binary;
    if (!stream.corked) (stream.playback ? client.playing : client.capturing) = true;
    auto& byIndex = stream.playback ? sinkNames : sourceNames;
    if (auto device = byIndex.find(stream.device); device != byIndex.end()) {
      if (std::find(client.devices.begin(), client.devices.end(), device->second) == client.devices.end())
        client.devices.push_back(device->second);
    }
  }
  return state;
}

}  // namespace zem::recorder::pulse
