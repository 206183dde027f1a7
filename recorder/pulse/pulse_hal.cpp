#include "pulse_hal.h"

#include <pulse/pulseaudio.h>

#include "bounded_wait.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zem::recorder::pulse {

using namespace hal;

namespace {

enum Kind { kDevice = 1, kStream = 2, kProcess = 3 };

// What the server answered, before it is turned into objects.
struct RawDevice {
  bool isSink = false;
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t monitorOf = PA_INVALID_INDEX;  // sources only
  std::string name, description;
  std::string monitor;  // sinks only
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
                        info->description ? info->description : "",
                        info->monitor_source_name ? info->monitor_source_name : "", info->state == PA_SINK_RUNNING,
                        info->sample_spec.rate, info->sample_spec.channels});
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* g = static_cast<Gather*>(user);
  if (eol) return g->done(eol);
  g->devices.push_back({false, info->index, info->monitor_of_sink, info->name ? info->name : "",
                        info->description ? info->description : "", "", info->state == PA_SOURCE_RUNNING,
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

// One property value, in the form the read hands out.
struct PulseHal::Value {
  enum { kU32, kList, kText, kFormat } type = kU32;
  std::uint32_t u32 = 0;
  std::vector<ObjectID> list;
  std::string text;
  AudioStreamBasicDescription format{};

  std::uint32_t size() const {
    switch (type) {
      case kU32:
        return sizeof u32;
      case kList:
        return static_cast<std::uint32_t>(list.size() * sizeof(ObjectID));
      case kText:
        return std::uint32_t(text.size());
      case kFormat:
        return sizeof format;
    }
    return 0;
  }
};

PulseHal::PulseHal() = default;

PulseHal::~PulseHal() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  procs_.clear();
  listeners_.clear();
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

ObjectID PulseHal::idFor(int kind, std::uint64_t key) {
  auto [it, added] = ids_.try_emplace({kind, key}, next_);
  if (added) ++next_;
  return it->second;
}

bool PulseHal::refresh() {
  if (!connected()) return false;
  Gather g;
  g.loop = loop_;
  pa_threaded_mainloop_lock(loop_);
  if (!context_) {  // lost since
    pa_threaded_mainloop_unlock(loop_);
    return false;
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
  if (!good) return false;

  Snapshot next;
  std::map<std::uint32_t, ObjectID> sinkIds, sourceIds;  // server index -> device ID (monitors: their sink's)
  for (const RawDevice& raw : g.devices) {
    if (!raw.isSink && raw.monitorOf != PA_INVALID_INDEX) continue;
    std::uint64_t key = (std::uint64_t(raw.isSink) << 32) | raw.index;
    Device device{idFor(kDevice, key), idFor(kStream, key), raw.isSink,  raw.index,        raw.name,
                  raw.description,     raw.monitor,         raw.running, double(raw.rate), raw.channels};
    (raw.isSink ? sinkIds : sourceIds)[raw.index] = device.id;
    if (raw.isSink && raw.name == g.defaultSink) next.defaultOutput = device.id;
    if (!raw.isSink && raw.name == g.defaultSource) next.defaultInput = device.id;
    next.devices.push_back(std::move(device));
  }
  for (const RawDevice& raw : g.devices)
    if (!raw.isSink && raw.monitorOf != PA_INVALID_INDEX && sinkIds.count(raw.monitorOf))
      sourceIds[raw.index] = sinkIds[raw.monitorOf];

  std::map<ObjectID, Process> processes;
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
    auto pid = parsePid(id.pid);
    // One process object per client process; a client that does not say
    // which process it is stands on its own.
    std::uint64_t key = pid ? std::uint64_t(std::uint32_t(*pid)) : (std::uint64_t(1) << 32) | stream.client;
    Process& process = processes[idFor(kProcess, key)];
    process.id = idFor(kProcess, key);
    process.pid = pid;
    if (process.bundle.empty()) process.bundle = !id.appId.empty() ? id.appId : id.binary;
    if (!stream.corked) (stream.playback ? process.runningOutput : process.runningInput) = true;
    auto& byIndex = stream.playback ? sinkIds : sourceIds;
    if (auto device = byIndex.find(stream.device); device != byIndex.end()) {
      if (std::find(process.devices.begin(), process.devices.end(), device->second) == process.devices.end())
        process.devices.push_back(device->second);
    }
  }
  for (auto& [id, process] : processes) next.processes.push_back(std::move(process));
  std::sort(next.devices.begin(), next.devices.end(), [](const Device& a, const Device& b) { return a.id < b.id; });
  snapshot_ = std::move(next);
  fresh_ = true;
  return true;
}

OSStatus PulseHal::lookup(ObjectID object, const PropertyAddress& address, Value& value) {
  const std::uint32_t selector = address.selector;
  const bool global = address.scope == kAudioObjectPropertyScopeGlobal;
  auto setList = [&](std::vector<ObjectID> ids) {
    value.type = Value::kList;
    value.list = std::move(ids);
    return kNoError;
  };
  auto setU32 = [&](std::uint32_t v) {
    value.type = Value::kU32;
    value.u32 = v;
    return kNoError;
  };
  auto setText = [&](const std::string& text) {
    value.type = Value::kText;
    value.text = text;
    return kNoError;
  };

  if (object == kAudioObjectSystemObject) {
    if (!global) return kAudioHardwareUnknownPropertyError;
    switch (selector) {
      case kAudioHardwarePropertyDevices: {
        std::vector<ObjectID> ids;
        for (const Device& d : snapshot_.devices) ids.push_back(d.id);
        return setList(std::move(ids));
      }
      case kAudioHardwarePropertyProcessObjectList: {
        std::vector<ObjectID> ids;
        for (const Process& p : snapshot_.processes) ids.push_back(p.id);
        return setList(std::move(ids));
      }
      case kAudioHardwarePropertyDefaultInputDevice:
        return setU32(snapshot_.defaultInput);
      case kAudioHardwarePropertyDefaultSystemOutputDevice:
        return setU32(snapshot_.defaultOutput);
    }
    return kAudioHardwareUnknownPropertyError;
  }

  for (const Device& d : snapshot_.devices) {
    if (d.id == object) {
      if (selector == kAudioDevicePropertyStreams) {
        if (address.scope == kAudioObjectPropertyScopeInput)
          return setList(d.isSink ? std::vector<ObjectID>{} : std::vector{d.stream});
        if (address.scope == kAudioObjectPropertyScopeOutput)
          return setList(d.isSink ? std::vector{d.stream} : std::vector<ObjectID>{});
        return setList({d.stream});
      }
      if (!global) return kAudioHardwareUnknownPropertyError;
      switch (selector) {
        case kAudioDevicePropertyDeviceUID:
          return setText(d.name);
        case kAudioObjectPropertyName:
          return setText(d.description);
        case kAudioDevicePropertyDeviceIsRunningSomewhere:
          return setU32(d.running);
        case kAudioDevicePropertyDeviceIsAlive:
          return setU32(capturesAlive(d.id));
      }
      return kAudioHardwareUnknownPropertyError;
    }
    if (d.stream == object) {
      if (!global || selector != kAudioStreamPropertyVirtualFormat) return kAudioHardwareUnknownPropertyError;
      // The server converts to whatever a stream asks for: 32-bit float,
      // interleaved, at the device's own rate and channel count.
      value.type = Value::kFormat;
      value.format = {d.rate,
                      kAudioFormatLinearPCM,
                      kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                      4 * d.channels,
                      1,
                      4 * d.channels,
                      d.channels,
                      32,
                      0};
      return kNoError;
    }
  }

  if (aggregates_.count(object)) {
    if (!global || selector != kAudioDevicePropertyDeviceIsAlive) return kAudioHardwareUnknownPropertyError;
    return setU32(capturesAlive(object));
  }

  if (auto tap = taps_.find(object); tap != taps_.end()) {
    if (!global || selector != kAudioTapPropertyFormat) return kAudioHardwareUnknownPropertyError;
    // A tap is always 32-bit float stereo at its output device's rate.
    value.type = Value::kFormat;
    value.format = {tap->second.plan.rate,
                    kAudioFormatLinearPCM,
                    kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                    8,
                    1,
                    8,
                    2,
                    32,
                    0};
    return kNoError;
  }

  for (const Process& p : snapshot_.processes) {
    if (p.id != object) continue;
    if (!global) return kAudioHardwareUnknownPropertyError;
    switch (selector) {
      case kAudioProcessPropertyPID:
        if (!p.pid) return kAudioHardwareUnknownPropertyError;
        return setU32(static_cast<std::uint32_t>(*p.pid));
      case kAudioProcessPropertyBundleID:
        if (p.bundle.empty()) return kAudioHardwareUnknownPropertyError;
        return setText(p.bundle);
      case kAudioProcessPropertyIsRunningInput:
        return setU32(p.runningInput);
      case kAudioProcessPropertyIsRunningOutput:
        return setU32(p.runningOutput);
      case kAudioProcessPropertyDevices:
        return setList(p.devices);
    }
    return kAudioHardwareUnknownPropertyError;
  }
  return kAudioHardwareBadObjectError;
}

OSStatus PulseHal::getPropertyDataSize(ObjectID object, const PropertyAddress& address, std::uint32_t& size) {
  // A walk over the devices or the processes begins with this question:
  // that is when the server is asked again.
  bool startsWalk = object == kAudioObjectSystemObject && (address.selector == kAudioHardwarePropertyDevices ||
                                                           address.selector == kAudioHardwarePropertyProcessObjectList);
  Value value;
  OSStatus status = current(object, address, value, startsWalk);
  if (status == kNoError) size = value.size();
  return status;
}

OSStatus PulseHal::current(ObjectID object, const PropertyAddress& address, Value& value, bool askAgain) {
  ZEM_CHECK(affinity_.holds(), "a PulseHal is called from one thread");
  if (stale_.exchange(false)) fresh_ = false;
  if ((askAgain || !fresh_) && !refresh()) return kAudioHardwareNotRunningError;
  return lookup(object, address, value);
}

OSStatus PulseHal::getPropertyData(ObjectID object, const PropertyAddress& address, std::uint32_t& size, void* data) {
  Value value;
  if (OSStatus status = current(object, address, value); status != kNoError) return status;
  switch (value.type) {
    case Value::kText:
      return kAudioHardwareBadPropertySizeError;  // read with getPropertyText
    case Value::kU32:
      if (size < sizeof value.u32) return kAudioHardwareBadPropertySizeError;
      std::memcpy(data, &value.u32, sizeof value.u32);
      size = sizeof value.u32;
      return kNoError;
    case Value::kFormat:
      if (size < sizeof value.format) return kAudioHardwareBadPropertySizeError;
      std::memcpy(data, &value.format, sizeof value.format);
      size = sizeof value.format;
      return kNoError;
    case Value::kList: {
      std::uint32_t n = std::min<std::uint32_t>(size / sizeof(ObjectID), value.list.size()) * sizeof(ObjectID);
      if (n) std::memcpy(data, value.list.data(), n);
      size = n;
      return kNoError;
    }
  }
  return kAudioHardwareUnspecifiedError;
}

OSStatus PulseHal::getPropertyText(ObjectID object, const PropertyAddress& address, std::optional<std::string>& text) {
  Value value;
  if (OSStatus status = current(object, address, value); status != kNoError) return status;
  if (value.type != Value::kText) return kAudioHardwareBadPropertySizeError;
  text = value.text;
  return kNoError;
}

}  // namespace zem::recorder::pulse
