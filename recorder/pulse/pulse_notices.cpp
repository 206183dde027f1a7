// The notices of change: the server tells of every sink and source that
// comes or goes (a monitor with its sink) and of every change of its
// settings; the watcher hears only of what changed for the recorder, once.
#include <pulse/pulseaudio.h>

#include "pulse_server.h"

namespace zem::recorder::pulse {

namespace {

void forget(pa_operation* operation) {
  if (operation) pa_operation_unref(operation);
}

}  // namespace

void PulseServer::learn(pa_context* context) {
  knownDevices_.clear();
  forget(pa_context_get_sink_info_list(
      context,
      [](pa_context*, const pa_sink_info* info, int, void* self) {
        static_cast<PulseServer*>(self)->sinkKnown(info, false);
      },
      this));
  forget(pa_context_get_source_info_list(
      context,
      [](pa_context*, const pa_source_info* info, int, void* self) {
        static_cast<PulseServer*>(self)->sourceKnown(info, false);
      },
      this));
  forget(pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* info, void* self) {
        static_cast<PulseServer*>(self)->defaultsKnown(info, false);
      },
      this));
}

void PulseServer::deviceEvent(bool sink, std::uint32_t index, bool removed) {
  if (removed) {
    if (knownDevices_.erase({sink, index})) tell(SoundChange::devices);
    return;
  }
  if (!context_) return;
  if (sink) {
    forget(pa_context_get_sink_info_by_index(
        context_, index,
        [](pa_context*, const pa_sink_info* info, int, void* self) {
          static_cast<PulseServer*>(self)->sinkKnown(info, true);
        },
        this));
  } else {
    forget(pa_context_get_source_info_by_index(
        context_, index,
        [](pa_context*, const pa_source_info* info, int, void* self) {
          static_cast<PulseServer*>(self)->sourceKnown(info, true);
        },
        this));
  }
}

void PulseServer::serverEvent() {
  if (!context_) return;
  forget(pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* self) {
        static_cast<PulseServer*>(self)->defaultsKnown(info, true);
      },
      this));
}

void PulseServer::sinkKnown(const pa_sink_info* info, bool tellIt) {
  if (!info) return;  // the end of a list, or a sink gone before it was described
  if (knownDevices_.insert({true, info->index}).second && tellIt) tell(SoundChange::devices);
}

void PulseServer::sourceKnown(const pa_source_info* info, bool tellIt) {
  // A monitor is its sink's, not a device of its own.
  if (!info || info->monitor_of_sink != PA_INVALID_INDEX) return;
  if (knownDevices_.insert({false, info->index}).second && tellIt) tell(SoundChange::devices);
}

void PulseServer::defaultsKnown(const pa_server_info* info, bool tellIt) {
  if (!info) return;
  const std::string sink = info->default_sink_name ? info->default_sink_name : "";
  const std::string source = info->default_source_name ? info->default_source_name : "";
  const bool changed = sink != defaultSink_ || source != defaultSource_;
  defaultSink_ = sink;
  defaultSource_ = source;
  if (changed && tellIt) tell(SoundChange::defaults);
}

void PulseServer::tell(SoundChange change) {
  if (watcher_) watcher_(change);
}

}  // namespace zem::recorder::pulse
