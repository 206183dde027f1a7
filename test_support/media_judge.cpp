#include "test_support/media_judge.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_support/process.h"

namespace zem::test {

nlohmann::json probeFile(const std::filesystem::path& path) {
  Result r = run({"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", path.string()});
  if (r.status != 0) throw std::runtime_error("ffprobe " + path.string() + ": " + r.err);
  return nlohmann::json::parse(r.out);
}

std::vector<std::string> boxes(const std::filesystem::path& path) {
  // ffprobe's trace names each box as "type:'mdat' parent:'root' ...".
  Result r = run({"ffprobe", "-v", "trace", path.string()});
  std::vector<std::string> found;
  for (std::size_t at = r.err.find("type:'"); at != std::string::npos; at = r.err.find("type:'", at + 1)) {
    const std::string type = r.err.substr(at + 6, 4);
    if (r.err.compare(at + 10, 10, "' parent:'") != 0) continue;
    found.push_back(r.err.substr(at + 20, 4) + "/" + type);
  }
  return found;
}

std::vector<std::string> topLevelBoxes(const std::filesystem::path& path) {
  std::vector<std::string> root;
  for (const auto& b : boxes(path))
    if (b.starts_with("root/")) root.push_back(b.substr(5));
  return root;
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

std::vector<std::pair<double, double>> silentStretches(const std::vector<float>& samples, int rate, double least) {
  constexpr float kQuiet = 0.00316f;  // -50 dBFS
  std::vector<std::pair<double, double>> found;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= samples.size(); ++i) {
    if (i < samples.size() && std::fabs(samples[i]) < kQuiet) continue;
    if (i - from >= std::size_t(least * rate)) found.push_back({double(from) / rate, double(i) / rate});
    from = i + 1;
  }
  return found;
}

void makeTone(const std::filesystem::path& path, int hertz, double seconds, int rate, int channels) {
  Result r = run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "sine=frequency=" + std::to_string(hertz) + ":sample_rate=" + std::to_string(rate) +
                      ":duration=" + std::to_string(seconds),
                  "-ac", std::to_string(channels), path.string()});
  if (r.status != 0) throw std::runtime_error("ffmpeg could not make a tone: " + r.err);
}

std::vector<ProbedFrame> probeFrames(const std::filesystem::path& file, std::int64_t& timeBaseNum,
                                     std::int64_t& timeBaseDen) {
  Result r = run({"ffprobe", "-v", "error", "-of", "json", "-select_streams", "v:0", "-show_entries",
                  "stream=time_base:frame=pts,key_frame", "-show_frames", file.string()});
  if (r.status != 0) throw std::runtime_error("ffprobe failed on " + file.string() + ": " + r.err);
  nlohmann::json probed = nlohmann::json::parse(r.out);
  std::string timeBase = probed["streams"][0]["time_base"];
  timeBaseNum = std::stoll(timeBase.substr(0, timeBase.find('/')));
  timeBaseDen = std::stoll(timeBase.substr(timeBase.find('/') + 1));
  std::vector<ProbedFrame> frames;
  for (const auto& frame : probed["frames"])
    frames.push_back({frame["pts"].get<std::int64_t>(), frame["key_frame"] == 1});
  return frames;
}

std::string decodeFrame(const std::filesystem::path& file, int k) {
  Result r =
      run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-vf", "select=eq(n\\," + std::to_string(k) + ")",
           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
  if (r.status != 0) throw std::runtime_error("ffmpeg could not decode " + file.string() + ": " + r.err);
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

namespace {

// Runs a gst-launch pipeline that starts by demuxing `path`, writing what it
// makes to standard output. gst-launch can stay in its preroll after an
// error, so run()'s time limit ends it then.
std::string gstreamerOutput(const std::filesystem::path& path, const std::string& branch) {
  std::vector<std::string> argv = {"gst-launch-1.0", "-q",        "filesrc", "location=" + path.string(), "!",
                                   "qtdemux",        "name=demux"};
  std::istringstream words(branch);
  for (std::string word; words >> word;) argv.push_back(word);
  Result r = run(argv);
  if (r.status != 0 || r.err.find("ERROR") != std::string::npos)
    throw std::runtime_error("GStreamer could not play " + path.string() + " (status " + std::to_string(r.status) +
                             "): " + r.err);
  return r.out;
}

}  // namespace

std::vector<std::string> gstreamerPictures(const std::filesystem::path& path, int width, int height) {
  const std::string raw =
      gstreamerOutput(path, "demux.video_0 ! queue ! decodebin ! videoconvert ! video/x-raw,format=BGRA ! fdsink fd=1");
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  if (raw.size() % size != 0) throw std::runtime_error("GStreamer gave pictures of another size for " + path.string());
  std::vector<std::string> pictures;
  for (std::size_t at = 0; at < raw.size(); at += size) pictures.push_back(raw.substr(at, size));
  return pictures;
}

std::vector<float> gstreamerSound(const std::filesystem::path& path, int rate) {
  const std::string raw = gstreamerOutput(path,
                                          "demux.audio_0 ! queue ! decodebin ! audioconvert ! audioresample ! "
                                          "audio/x-raw,format=F32LE,channels=1,rate=" +
                                              std::to_string(rate) + " ! fdsink fd=1");
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

double gstreamerDuration(const std::filesystem::path& path) {
  Result r = run({"gst-discoverer-1.0", path.string()});
  const auto at = r.out.find("Duration: ");
  if (r.status != 0 || at == std::string::npos)
    throw std::runtime_error("gst-discoverer could not read " + path.string() + ": " + r.out + r.err);
  int hours = 0, minutes = 0;
  double seconds = 0;
  if (std::sscanf(r.out.c_str() + at + 10, "%d:%d:%lf", &hours, &minutes, &seconds) != 3)
    throw std::runtime_error("gst-discoverer gave no duration for " + path.string());
  return hours * 3600 + minutes * 60 + seconds;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace zem::test
