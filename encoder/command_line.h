// The entry point's logic: which command runs, and the usage texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

namespace zem::encoder {

inline constexpr std::string_view programUsage = "zem-encode encode|join|editcopy ...";
inline constexpr std::string_view encodeUsage = "encode <out> <w> <h> <fps> <codec>";
inline constexpr std::string_view joinUsage = "join <out> <sound.wav|-> <piece>...";
inline constexpr std::string_view editCopyUsage = "editcopy <in> <out.mp4>";

// Runs the command named by the process arguments (the program path first);
// `input` is what encode reads its frames from.
Outcome run(const std::vector<std::string>& processArguments, int input);

}  // namespace zem::encoder
