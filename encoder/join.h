// join: movie pieces end to end under a separate sound file.
#pragma once

#include <string>
#include <vector>

#include "outcome.h"

namespace zem::encoder {

// Runs the command with its own arguments (out, sound, pieces...).
Outcome join(const std::vector<std::string>& own);

}  // namespace zem::encoder
