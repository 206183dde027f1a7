// Feeds the same raw BGRA frames through a pipe to zem-encode and to the
// ffmpeg command line at the same settings, and the same frames already in
// the codec's pixel format to ffmpeg (the encoder alone), in turn, run after
// run; prints the median wall time, frames per second and peak memory of
// each, and the median of the ratios of each round's runs.
//
// encode_bench <zem-encode> <frames.bgra> <w> <h> <fps> <out dir> <runs> <codec>...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support/process.h"

namespace {

struct Measure {
  double seconds = 0;
  long peakKilobytes = 0;
  int status = -1;
};

// Runs argv with the first `size` bytes of the file `fd` written to its
// standard input, as fast as it reads them. The bench holds only one small
// block itself, so the child's peak memory is its own.
Measure feed(const std::vector<std::string>& argv, int fd, std::size_t size) {
  auto start = std::chrono::steady_clock::now();
  zem::test::Process child(argv, {{}, true, false});
  static std::string block(1 << 20, '\0');
  for (std::size_t done = 0; done < size;) {
    block.resize(1 << 20);
    ssize_t got = pread(fd, block.data(), std::min(block.size(), size - done), static_cast<off_t>(done));
    if (got <= 0) break;
    block.resize(static_cast<std::size_t>(got));
    if (!child.write(block)) break;
    done += static_cast<std::size_t>(got);
  }
  child.closeStdin();
  Measure m;
  m.status = child.wait(std::chrono::hours(1));
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakKilobytes = child.usage().peakKilobytes;
  return m;
}

// The pixel format each codec codes in.
std::string codedFormat(const std::string& codec) {
  if (codec == "prores422hq") return "yuv422p10le";
  if (codec == "prores4444") return "yuva444p10le";
  return "yuv420p";
}

// The ffmpeg command line with the settings zem-encode uses for `codec`,
// reading frames in `input` pixel format: "bgra" as zem-encode gets them,
// or the codec's own, already converted (the encoder's own speed).
std::vector<std::string> ffmpegCommand(const std::string& codec, long w, long h, int fps, const std::string& out,
                                       const std::string& input = "bgra") {
  std::vector<std::string> cmd = {"ffmpeg",
                                  "-nostdin",
                                  "-loglevel",
                                  "quiet",
                                  "-y",
                                  "-f",
                                  "rawvideo",
                                  "-pix_fmt",
                                  input,
                                  "-s",
                                  std::to_string(w) + "x" + std::to_string(h),
                                  "-r",
                                  std::to_string(fps),
                                  "-i",
                                  "pipe:0"};
  bool hd = w >= 1280 || h > 576;
  std::string matrix = hd ? "bt709" : "smpte170m";
  if (input == "bgra")
    cmd.insert(cmd.end(), {"-vf", "scale=out_color_matrix=" + std::string(hd ? "bt709" : "bt601") + ":out_range=tv"});
  cmd.insert(cmd.end(),
             {"-colorspace", matrix, "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"});
  std::string keyint = std::to_string(fps * 2);
  if (codec == "h264")
    cmd.insert(cmd.end(), {"-c:v", "libx264", "-preset", "superfast", "-profile:v", "high", "-b:v",
                           std::to_string(w * h * 6), "-g", keyint, "-pix_fmt", "yuv420p", "-f", "mp4"});
  else if (codec == "hevc")
    cmd.insert(cmd.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-b:v", std::to_string(w * h * 4), "-g", keyint,
                           "-x265-params", "log-level=none:open-gop=0:keyint=" + keyint, "-tag:v", "hvc1", "-pix_fmt",
                           "yuv420p", "-f", "mp4"});
  else if (codec == "prores422hq")
    cmd.insert(cmd.end(), {"-c:v", "prores_aw", "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-f", "mov"});
  else if (codec == "prores4444")
    cmd.insert(cmd.end(), {"-c:v", "prores_aw", "-profile:v", "4", "-pix_fmt", "yuva444p10le", "-f", "mov"});
  cmd.push_back(out);
  return cmd;
}

// The run of the median wall time.
Measure median(std::vector<Measure> runs) {
  std::sort(runs.begin(), runs.end(), [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

// The median of the ratios top[i] / bottom[i] of each round's runs: the
// rounds run one after another, so a machine that slows down or speeds up
// moves both runs of a round alike.
double medianRatio(const std::vector<Measure>& top, const std::vector<Measure>& bottom) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < top.size(); ++i) ratios.push_back(top[i].seconds / bottom[i].seconds);
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9) {
    std::fprintf(stderr, "encode_bench <zem-encode> <frames.bgra> <w> <h> <fps> <out dir> <runs> <codec>...\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::string zem = argv[1], framesPath = argv[2], outDir = argv[6];
  long w = std::stol(argv[3]), h = std::stol(argv[4]);
  int fps = std::stoi(argv[5]), runs = std::max(1, std::stoi(argv[7]));
  int fd = open(framesPath.c_str(), O_RDONLY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::perror(framesPath.c_str());
    return 1;
  }
  std::size_t frameSize = static_cast<std::size_t>(w * h * 4);
  std::size_t count = static_cast<std::size_t>(info.st_size) / frameSize, size = count * frameSize;

  std::printf("%zu frames of %ldx%ld at %d fps through a pipe; %d rounds of the three runs, medians\n\n", count, w, h,
              fps, runs);
  std::printf("%-12s %9s %8s %8s | %9s %8s %8s | %11s %11s | %9s %9s\n", "codec", "zem s", "zem fps", "zem MB",
              "ffmpeg s", "ff fps", "ff MB", "speed x", "memory x", "coder fps", "limit x");
  bool allOk = true;
  for (int i = 8; i < argc; ++i) {
    std::string codec = argv[i];
    std::string ext = codec.starts_with("prores") ? ".mov" : ".mp4";
    // The same frames already in the codec's format, next to the BGRA ones.
    const std::string format = codedFormat(codec);
    const std::string convertedPath = framesPath.substr(0, framesPath.rfind('.') + 1) + format;
    int convertedFd = open(convertedPath.c_str(), O_RDONLY);
    struct stat convertedInfo {};
    if (convertedFd < 0 || fstat(convertedFd, &convertedInfo) != 0) {
      std::perror(convertedPath.c_str());
      return 1;
    }
    std::vector<Measure> zemRuns, ffRuns, coderRuns;
    for (int r = 0; r < runs; ++r) {
      zemRuns.push_back(feed({zem, "encode", outDir + "/zem-" + codec + ext, std::to_string(w), std::to_string(h),
                              std::to_string(fps), codec},
                             fd, size));
      ffRuns.push_back(feed(ffmpegCommand(codec, w, h, fps, outDir + "/ffmpeg-" + codec + ext), fd, size));
      coderRuns.push_back(feed(ffmpegCommand(codec, w, h, fps, outDir + "/coder-" + codec + ext, format), convertedFd,
                               static_cast<std::size_t>(convertedInfo.st_size)));
    }
    close(convertedFd);
    Measure z = median(zemRuns), f = median(ffRuns), c = median(coderRuns);
    bool failed = false;
    for (const auto* runs : {&zemRuns, &ffRuns, &coderRuns})
      for (const Measure& m : *runs) failed = failed || m.status != 0;
    allOk = allOk && !failed;
    const double limit = medianRatio(coderRuns, zemRuns);
    const bool goal = codec != "h264" && codec != "hevc" ? true : limit >= 1.0;
    std::printf("%-12s %9.2f %8.1f %8.1f | %9.2f %8.1f %8.1f | %11.2f %11.2f | %9.1f %9.2f%s%s\n", codec.c_str(),
                z.seconds, count / z.seconds, z.peakKilobytes / 1024.0, f.seconds, count / f.seconds,
                f.peakKilobytes / 1024.0, medianRatio(ffRuns, zemRuns), double(z.peakKilobytes) / f.peakKilobytes,
                count / c.seconds, limit, goal ? "" : "  (goal missed)", failed ? "  (a run failed)" : "");
    std::fflush(stdout);
  }
  std::printf(
      "\nspeed x: ffmpeg's wall time / zem-encode's (above 1: zem-encode is faster)\n"
      "memory x: zem-encode's peak resident memory / ffmpeg's (below 1: zem-encode uses less)\n"
      "coder fps: ffmpeg on the same frames already in the codec's pixel format (the encoder alone)\n"
      "limit x: the encoder alone's wall time / zem-encode's (goal for h264 and hevc: at least 1.0)\n"
      "speed x and limit x are the medians of each round's ratio\n");
  return allOk ? 0 : 1;
}
