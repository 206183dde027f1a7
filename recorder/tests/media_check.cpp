#include "media_check.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "process.h"

namespace zem::test {

nlohmann::json probeFile(const std::filesystem::path& path) {
  Result r = run({"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", path.string()});
  if (r.status != 0) throw std::runtime_error("ffprobe " + path.string() + ": " + r.err);
  return nlohmann::json::parse(r.out);
}

std::vector<float> decodeMono(const std::filesystem::path& path, int rate) {
  std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "f32le", "-ac", "1"};
  if (rate > 0) args.insert(args.end(), {"-ar", std::to_string(rate)});
  args.push_back("-");
  Result r = run(args);
  if (r.status != 0) throw std::runtime_error("ffmpeg " + path.string() + ": " + r.err);
  std::vector<float> samples(r.out.size() / sizeof(float));
  std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
  return samples;
}

double toneShare(const std::vector<float>& samples, int rate, double hertz) {
  // Measured in blocks of 0.1 s, so that a dropout or a jump of phase
  // somewhere costs only its own block.
  const std::size_t block = std::size_t(rate / 10);
  const double coeff = 2 * std::cos(2 * std::acos(-1.0) * hertz / rate);
  double tonePower = 0, power = 0;
  for (std::size_t at = 0; at + block <= samples.size(); at += block) {
    double s1 = 0, s2 = 0;
    for (std::size_t i = at; i < at + block; ++i) {
      double s0 = samples[i] + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
      power += double(samples[i]) * samples[i];
    }
    double magnitude2 = std::max(s1 * s1 + s2 * s2 - coeff * s1 * s2, 0.0);  // |X(f)|^2
    // A sine of amplitude a gives |X| = a n / 2 and carries a^2 / 2 per sample.
    tonePower += 2 * magnitude2 / double(block);
  }
  return power > 0 ? std::sqrt(tonePower / power) : 0;
}

}  // namespace zem::test
