// Synthetic frames for the encoder's tests: a clip whose colours the
// decoded movie can be checked against.
#pragma once

#include <string>

#include "test_support/media_judge.h"
#include "test_support/process.h"
#include "test_support/scratch_dir.h"

namespace zem::test {

// Frame k of the test clip: four quadrants of distinct colours that drift a
// little from frame to frame (so frames can be told apart but no frame looks
// like a scene cut). Without `alpha` every pixel is opaque.
Bgra quadrantColour(int quadrant, int k, bool alpha);
std::string patternFrame(int width, int height, int k, bool alpha);

}  // namespace zem::test
