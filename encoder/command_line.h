// The entry point's logic: which command runs, the usage texts, and the
// form of number arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem::encoder {

inline constexpr std::string_view programUsage = "zem-encode encode|join|editcopy ...";
inline constexpr std::string_view encodeUsage = "encode <out> <w> <h> <fps> <codec>";
inline constexpr std::string_view joinUsage = "join <out> <sound.wav|-> <piece>...";
inline constexpr std::string_view editCopyUsage = "editcopy <in> <out.mp4>";

// A number argument: an optional single "+" or "-", then one or more ASCII
// digits and nothing else. Nothing when the text has any other form or its
// value does not fit the type.
std::optional<std::int64_t> parseInt64(std::string_view text);
std::optional<std::int32_t> parseInt32(std::string_view text);

// Runs the command named by the process arguments (the program path first)
// and gives the exit status after its success line. Every failure ends the
// process through `fail`.
int main(const std::vector<std::string>& processArguments);

}  // namespace zem::encoder
