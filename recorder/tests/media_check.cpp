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
  if (samples.empty()) return 0;
  const double w = 2 * std::acos(-1.0) * hertz / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (float x : samples) {
    double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += double(x) * x;
  }
  const double n = double(samples.size());
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;  // |X(f)|^2
  double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / n;
  double rms = std::sqrt(energy / n);
  return rms > 0 ? (amplitude / std::sqrt(2.0)) / rms : 0;
}

}  // namespace zem::test
