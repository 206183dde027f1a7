// encode: raw BGRA frames from standard input into an H.264, HEVC or ProRes
// movie.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

namespace zem::encoder {

inline constexpr std::string_view codecUsage = "codec is h264, hevc, prores422hq or prores4444";

// Runs the command with its own arguments (out, w, h, fps, codec), reading
// the frames from `input`; succeeds with "ok <frames>".
Outcome encode(const std::vector<std::string>& own, int input);

}  // namespace zem::encoder
