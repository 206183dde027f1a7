// devices: the input and output devices with the two defaults. Runs on
// the main thread.
#pragma once

#include "common/event_lines.h"
#include "sound_server.h"

namespace zem::recorder {

void devices(SoundServer& server, const LineSink& sink);

// UID prefix of the virtual audio device that Zoom installs
// (ZoomAudioDevice.driver publishes "zoom.us.zoomaudiodevice.001"); it is a
// loopback for Zoom's own screen-share sound, not a device a user records.
inline constexpr const char* zoomUIDPrefix = "zoom.us.zoomaudiodevice";
inline constexpr const char* systemAggregatePrefix = "CADefaultDeviceAggregate";
// The name of the device a recording puts together elsewhere, never listed.
inline constexpr const char* ownAggregateName = "Zembra recorder";

}  // namespace zem::recorder
