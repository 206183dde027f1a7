// The entry point's logic: which command runs, and the usage texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zem::encoder {

inline constexpr std::string_view programUsage = "zem-encode encode|join|editcopy ...";
inline constexpr std::string_view encodeUsage = "encode <out> <w> <h> <fps> <codec>";
inline constexpr std::string_view joinUsage = "join <out> <sound.wav|-> <piece>...";
inline constexpr std::string_view editCopyUsage = "editcopy <in> <out.mp4>";

// Runs the command named by the process arguments (the program path first)
// and gives the exit status after its success line. Every failure ends the
// process through `fail`.
int main(const std::vector<std::string>& processArguments);

}  // namespace zem::encoder
