// The last step of every command: finish the movie and report.
#pragma once

#include <string>

#include "outcome.h"

namespace zem::encoder::media {
class MovieWriter;
}

namespace zem::encoder {

// Finishes the writer (its inputs already marked finished) and waits for
// its completion: `successLine`, or "finish: " and the writer's error text.
Outcome finishMovie(media::MovieWriter& writer, std::string successLine);

// The description of the error that stopped the writer, or empty text.
std::string errorText(const media::MovieWriter& writer);

}  // namespace zem::encoder
