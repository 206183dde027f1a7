// The one way a run of zem-encode fails, and the error texts its failure
// lines carry.
#pragma once

#include <string>
#include <string_view>

namespace zem::media {
class MovieWriter;
}

namespace zem::encoder {

// Writes `message` and a line feed to standard error in one write and ends
// the process with status 1 at once (the writer's threads are not waited
// for, and nothing else is written).
[[noreturn]] void fail(std::string_view message);

// The description of the error that stopped the writer, or empty text.
std::string errorText(const media::MovieWriter& writer);

}  // namespace zem::encoder
