// permission: whether this program may capture other applications' audio,
// asking the user when that has not been decided yet. Runs on the main
// thread, and waits for the consent service's answer.
#pragma once

#include <chrono>
#include <string>

#include "common/event_lines.h"

namespace zem::recorder {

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

void permission(const ConsentService& service, const LineSink& sink);

}  // namespace zem::recorder
