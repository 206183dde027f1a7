// The form of number arguments on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zem::encoder {

// A number argument: an optional single "+" or "-", then one or more ASCII
// digits and nothing else. Nothing when the text has any other form or its
// value does not fit the type.
std::optional<std::int64_t> parseInt64(std::string_view text);
std::optional<std::int32_t> parseInt32(std::string_view text);

}  // namespace zem::encoder
