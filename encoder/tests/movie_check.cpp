#include "movie_check.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "process.h"

namespace zem::test {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zem-enc-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Bgra quadrantColour(int quadrant, int k, bool alpha) {
  static const Bgra base[4] = {{30, 40, 220, 255}, {40, 200, 50, 170}, {210, 60, 40, 85}, {100, 100, 100, 0}};
  Bgra c = base[quadrant];
  int drift = 3 * k;
  switch (quadrant) {
    case 0: c.g += drift; break;
    case 1: c.b += drift; break;
    case 2: c.r += drift; break;
    default: c.b += drift, c.g += drift, c.r += drift;
  }
  if (!alpha) c.a = 255;
  return c;
}

std::string patternFrame(int width, int height, int k, bool alpha) {
  std::string frame(static_cast<std::size_t>(width) * height * 4, '\0');
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int quadrant = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
      Bgra c = quadrantColour(quadrant, k, alpha);
      char* p = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<char>(c.b), p[1] = static_cast<char>(c.g), p[2] = static_cast<char>(c.r),
      p[3] = static_cast<char>(c.a);
    }
  return frame;
}

nlohmann::json probeMovie(const std::string& file) {
  Result r = run({"ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format", file});
  if (r.status != 0) throw std::runtime_error("ffprobe failed on " + file + ": " + r.err);
  return nlohmann::json::parse(r.out);
}

std::vector<ProbedFrame> probeFrames(const std::string& file, std::int64_t& timeBaseNum, std::int64_t& timeBaseDen) {
  Result r = run({"ffprobe", "-v", "error", "-of", "json", "-select_streams", "v:0", "-show_entries",
                  "stream=time_base:frame=pts,key_frame", "-show_frames", file});
  if (r.status != 0) throw std::runtime_error("ffprobe failed on " + file + ": " + r.err);
  nlohmann::json probed = nlohmann::json::parse(r.out);
  std::string timeBase = probed["streams"][0]["time_base"];
  timeBaseNum = std::stoll(timeBase.substr(0, timeBase.find('/')));
  timeBaseDen = std::stoll(timeBase.substr(timeBase.find('/') + 1));
  std::vector<ProbedFrame> frames;
  for (const auto& frame : probed["frames"]) frames.push_back({frame["pts"].get<std::int64_t>(), frame["key_frame"] == 1});
  return frames;
}

std::string decodeFrame(const std::string& file, int k) {
  Result r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-vf", "select=eq(n\\," + std::to_string(k) + ")",
                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
  if (r.status != 0) throw std::runtime_error("ffmpeg could not decode " + file + ": " + r.err);
  return r.out;
}

Bgra meanColour(const std::string& picture, int width, int x, int y, int side) {
  long sum[4] = {};
  for (int dy = -side / 2; dy < side / 2; ++dy)
    for (int dx = -side / 2; dx < side / 2; ++dx) {
      std::size_t at = (static_cast<std::size_t>(y + dy) * width + (x + dx)) * 4;
      for (int c = 0; c < 4; ++c) sum[c] += static_cast<unsigned char>(picture.at(at + c));
    }
  long n = static_cast<long>(side) * side;
  return {static_cast<int>((sum[0] + n / 2) / n), static_cast<int>((sum[1] + n / 2) / n),
          static_cast<int>((sum[2] + n / 2) / n), static_cast<int>((sum[3] + n / 2) / n)};
}

std::string readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace zem::test
