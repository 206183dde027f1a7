// encode: raw BGRA frames from standard input into an H.264, HEVC or ProRes
// movie.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zem::encoder {

inline constexpr std::string_view codecUsage = "codec is h264, hevc, prores422hq or prores4444";

// Runs the command with its own arguments (out, w, h, fps, codec). Returns
// after the success line "ok <frames>"; every failure ends the process.
void encode(const std::vector<std::string>& own);

}  // namespace zem::encoder
