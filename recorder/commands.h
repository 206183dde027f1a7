// The recorder's short commands. Each takes the platform it reads and the
// sink its one event line goes to, and runs on the main thread.
#pragma once

#include <chrono>
#include <string>

#include "common/event_lines.h"
#include "hal.h"

namespace zem::recorder {

// Which other processes capture or play audio now, and from which
// microphones. `self` is the probing process's own ID, never listed.
void probe(hal::Hal& hal, int self, const LineSink& sink);

// Input and output devices with the two defaults.
void devices(hal::Hal& hal, const LineSink& sink);

// UID prefix of the virtual audio device that Zoom installs
// (ZoomAudioDevice.driver publishes "zoom.us.zoomaudiodevice.001"); it is a
// loopback for Zoom's own screen-share sound, not a device a user records.
inline constexpr const char* zoomUIDPrefix = "zoom.us.zoomaudiodevice";
inline constexpr const char* systemAggregatePrefix = "CADefaultDeviceAggregate";
inline constexpr const char* ownAggregateName = "Zembra recorder";

// Where the privacy-consent library lives and how long a request waits.
struct ConsentService {
  std::string libraryPath = "/System/Library/PrivateFrameworks/TCC.framework/Versions/A/TCC";
  std::chrono::duration<double> waitLimit{120.0};
};

// The consent library's two entry points as the recorder calls them. The
// service is named by a NUL-terminated text; the request reports the
// user's decision by calling `completion(context, granted)` once, on any
// thread.
using TCCAccessPreflightFn = long (*)(const char* service, const void* options);
using TCCCompletionFn = void (*)(void* context, bool granted);
using TCCAccessRequestFn = void (*)(const char* service, const void* options, TCCCompletionFn completion,
                                    void* context);

inline constexpr const char* audioCaptureService = "kTCCServiceAudioCapture";

// Whether this program may capture other applications' audio, asking the
// user when that has not been decided yet.
void permission(const ConsentService& service, const LineSink& sink);

}  // namespace zem::recorder
