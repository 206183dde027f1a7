// editcopy: an upright, at most 1920-pixel, 30 frames per second H.264/AAC
// copy of a movie.
#pragma once

#include <string>
#include <vector>

#include "outcome.h"

namespace zem::encoder {

// Runs the command with its own arguments (in, out).
Outcome editCopy(const std::vector<std::string>& own);

}  // namespace zem::encoder
