#include "test_frames.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace zem::test {

Bgra quadrantColour(int quadrant, int k, bool alpha) {
  static const Bgra base[4] = {{30, 40, 220, 255}, {40, 200, 50, 170}, {210, 60, 40, 85}, {100, 100, 100, 0}};
  Bgra c = base[quadrant];
  int drift = 3 * k;
  switch (quadrant) {
    case 0:
      c.g += drift;
      break;
    case 1:
      c.b += drift;
      break;
    case 2:
      c.r += drift;
      break;
    default:
      c.b += drift, c.g += drift, c.r += drift;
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

namespace {

int level(int digit) { return 30 + 25 * digit; }

}  // namespace

std::string numberedFrame(int width, int height, int k) {
  std::string frame(static_cast<std::size_t>(width) * height * 4, '\0');
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int v = level(x < width / 2 ? k % 8 : k / 8);
      char* p = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = static_cast<char>(v);
      p[3] = static_cast<char>(255);
    }
  return frame;
}

int frameNumber(const std::string& picture, int width, int height) {
  auto digit = [](int grey) { return static_cast<int>(std::lround((grey - 30) / 25.0)); };
  return digit(meanColour(picture, width, width / 4, height / 2, 8).g) +
         8 * digit(meanColour(picture, width, 3 * width / 4, height / 2, 8).g);
}

std::vector<std::string> decodeAll(const std::string& file, int width, int height) {
  Result r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-fps_mode", "passthrough", "-f", "rawvideo",
                  "-pix_fmt", "bgra", "-"});
  if (r.status != 0) throw std::runtime_error("ffmpeg could not decode " + file + ": " + r.err);
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  std::vector<std::string> frames;
  for (std::size_t at = 0; at + size <= r.out.size(); at += size) frames.push_back(r.out.substr(at, size));
  return frames;
}

void makeWithFfmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  Result r = run(argv);
  if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
}

void makeNumberedMovie(const std::string& out, int width, int height, const std::string& rate, int frames,
                       const std::vector<std::string>& more) {
  const std::string raw = out + ".bgra";
  {
    std::ofstream file(raw, std::ios::binary);
    for (int k = 0; k < frames; ++k) file << numberedFrame(width, height, k);
  }
  std::vector<std::string> args = {
      "-f",         "rawvideo", "-pix_fmt", "bgra", "-s", std::to_string(width) + "x" + std::to_string(height),
      "-framerate", rate,       "-i",       raw};
  args.insert(args.end(), more.begin(), more.end());
  for (const char* a : {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "10"}) args.push_back(a);
  args.push_back(out);
  makeWithFfmpeg(args);
}

nlohmann::json streamOf(const nlohmann::json& probed, const std::string& type) {
  for (const auto& s : probed["streams"])
    if (s["codec_type"] == type) return s;
  return nullptr;
}

std::vector<ProbedPacket> videoPackets(const std::string& file) {
  Result r = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,dts_time",
                  "-show_data_hash", "md5", "-show_packets", "-of", "json", file});
  if (r.status != 0) throw std::runtime_error("ffprobe failed on " + file + ": " + r.err);
  std::vector<ProbedPacket> packets;
  const auto probed = nlohmann::json::parse(r.out);
  for (const auto& p : probed["packets"])
    packets.push_back(
        {std::stod(p.value("pts_time", "0")), std::stod(p.value("dts_time", "0")), p.value("data_hash", "")});
  return packets;
}

}  // namespace zem::test
