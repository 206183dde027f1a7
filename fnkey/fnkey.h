// zem-fnkey's logic: the key lines, the front application's description,
// the standard-input commands and the paste, on any Platform.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/line_output.h"
#include "platform.h"

namespace zem::fnkey {

inline constexpr std::size_t kTitleLimit = 200;  // user-perceived characters
// Pastes read and not yet typed; a "paste" line read while this many wait
// is dropped.
inline constexpr std::size_t kPasteLimit = 16;

// Writes `text` and a line feed as one line, at once.
void say(const LineSink& sink, std::string_view text);

// Writes the line of a key event; "down" describes the application in
// front as it is now.
void handleKey(Platform& platform, const LineSink& sink, Key key);

// The front application's identifier, a tab, and its focused window's
// title cut to kTitleLimit characters; tabs and line feeds in either become
// spaces.
std::string frontInfo(Platform& platform);

// Where the monitor's standard input comes from: called once, it starts
// handing over the input's reads, then its end, on a thread of its own,
// one call at a time (as common/input_watch.h does).
using InputSource =
    std::function<void(std::function<void(std::string_view bytes)> onBytes, std::function<void()> onEnd)>;

// Start-up, then the main loop: key lines on `sink` ("no-permission" when
// keys cannot be watched, at start or later), "paste" lines read from
// `input`, the process ended with status 0 at the end of that input.
// Returns only if the platform's loop does.
int runMonitor(Platform& platform, const LineSink& sink, const InputSource& input);
// The same, reading `inputFd`.
int runMonitor(Platform& platform, const LineSink& sink, int inputFd);

}  // namespace zem::fnkey
