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

// Frame k (0 to 63) of a numbered clip: flat grey halves whose levels spell
// k in base 8, far enough apart to survive two lossy encodes; and the number
// a decoded picture shows.
std::string numberedFrame(int width, int height, int k);
int frameNumber(const std::string& picture, int width, int height);

// Every frame of the file's first video stream as ffmpeg decodes and shows
// it (its edit lists applied), as BGRA pictures.
std::vector<std::string> decodeAll(const std::string& file, int width, int height);

// Runs ffmpeg with `args` (after its quiet options) to make a test file.
void makeWithFfmpeg(const std::vector<std::string>& args);

// A movie at `out` of `frames` numbered frames at `rate` (ffmpeg's form:
// "24", "30000/1001"), in H.264 of a quality that keeps every number;
// `more` are ffmpeg options for the movie, given before the codec's. The
// raw frames are left beside it in `out`.bgra.
void makeNumberedMovie(const std::string& out, int width, int height, const std::string& rate, int frames,
                       const std::vector<std::string>& more = {});

// The first stream of `type` ("video", "audio") in ffprobe's answer for a
// file, or null when it has none.
nlohmann::json streamOf(const nlohmann::json& probed, const std::string& type);

// The packets of the file's first video stream in file order: their
// presentation and decoding times in seconds, and the MD5 of their bytes.
struct ProbedPacket {
  double pts, dts;
  std::string hash;
};
std::vector<ProbedPacket> videoPackets(const std::string& file);

}  // namespace zem::test
