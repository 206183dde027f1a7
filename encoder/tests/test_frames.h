// Synthetic frames for the encoder's tests: a clip whose colours the
// decoded movie can be checked against.
#pragma once

#include <string>
#include <vector>

#include "test_support/media_judge.h"
#include "test_support/process.h"
#include "test_support/scratch_dir.h"

namespace zem::test {

// Frame k of the test clip: four quadrants of distinct colours that drift a
// little from frame to frame (so frames can be told apart but no frame looks
// like a scene cut). Without `alpha` every pixel is opaque.
Bgra quadrantColour(int quadrant, int k, bool alpha);
std::string patternFrame(int width, int height, int k, bool alpha);

// Runs ffmpeg with `args` (after its quiet options) to make a test file.
void makeWithFfmpeg(const std::vector<std::string>& args);

// The packets of the file's first video stream in file order: their
// presentation and decoding times in seconds, and the MD5 of their bytes.
struct ProbedPacket {
  double pts, dts;
  std::string hash;
};
std::vector<ProbedPacket> videoPackets(const std::string& file);

}  // namespace zem::test
