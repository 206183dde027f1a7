// Test helpers around zem-encode: synthetic frames in, and ffprobe/ffmpeg as
// the independent judges of the movies that come out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zem::test {

// A directory of its own for one test, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct Bgra {
  int b, g, r, a;
};

// Frame k of the test clip: four quadrants of distinct colours that drift a
// little from frame to frame (so frames can be told apart but no frame looks
// like a scene cut). Without `alpha` every pixel is opaque.
Bgra quadrantColour(int quadrant, int k, bool alpha);
std::string patternFrame(int width, int height, int k, bool alpha);

// ffprobe's JSON for the file's streams and format.
nlohmann::json probeMovie(const std::string& file);

struct ProbedFrame {
  std::int64_t pts;
  bool key;
};
// Every decoded video frame in presentation order, with the stream's time
// base (numerator, denominator).
std::vector<ProbedFrame> probeFrames(const std::string& file, std::int64_t& timeBaseNum, std::int64_t& timeBaseDen);

// Frame k decoded by ffmpeg as BGRA bytes (the tags of the stream decide the
// colour conversion).
std::string decodeFrame(const std::string& file, int k);

// The mean colour of a square of `side` pixels around (x, y) of a BGRA
// picture `width` pixels wide.
Bgra meanColour(const std::string& picture, int width, int x, int y, int side);

// The whole file as bytes.
std::string readFile(const std::string& file);

}  // namespace zem::test
