// The independent judges of what the programs write: ffprobe and ffmpeg,
// and GStreamer as a second judge with a demuxer and decoders of its own,
// run as commands; and a few measures over what they decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zem::test {

// ffprobe's view of a file: {"format": ..., "streams": [...]}.
nlohmann::json probeFile(const std::filesystem::path& path);

// The boxes of an MPEG-4 or QuickTime file as ffprobe walks them, each as
// "parent/type" ("root/moov", "moov/trak"), in file order.
std::vector<std::string> boxes(const std::filesystem::path& path);
// The top-level ones ("ftyp", "moov", "mdat").
std::vector<std::string> topLevelBoxes(const std::filesystem::path& path);

// ---- sound ----

// The file decoded by ffmpeg to mono 32-bit float samples at `rate` (0:
// the file's own rate).
std::vector<float> decodeMono(const std::filesystem::path& path, int rate = 0);

// How much of the signal is a sine at `hertz` (Goertzel over blocks of
// 0.1 s), as a share of its RMS: near 1 for a pure tone at that frequency,
// near 0 when it is absent. Frequencies that are whole multiples of 10 Hz
// measure exactly.
double toneShare(const std::vector<float>& samples, int rate, double hertz);

// The stretches (start and end in seconds) where the signal stays below
// -50 dBFS for at least `least` seconds.
std::vector<std::pair<double, double>> silentStretches(const std::vector<float>& samples, int rate, double least);

// Writes a WAV file of a sine tone with ffmpeg.
void makeTone(const std::filesystem::path& path, int hertz, double seconds, int rate = 48000, int channels = 2);

// ---- pictures ----

struct ProbedFrame {
  std::int64_t pts;
  bool key;
};
// Every decoded video frame in presentation order, with the stream's time
// base (numerator, denominator).
std::vector<ProbedFrame> probeFrames(const std::filesystem::path& file, std::int64_t& timeBaseNum,
                                     std::int64_t& timeBaseDen);

// Frame k decoded by ffmpeg as BGRA bytes (the tags of the stream decide the
// colour conversion).
std::string decodeFrame(const std::filesystem::path& file, int k);

struct Bgra {
  int b, g, r, a;
};
// The mean colour of a square of `side` pixels around (x, y) of a BGRA
// picture `width` pixels wide.
Bgra meanColour(const std::string& picture, int width, int x, int y, int side);

// ---- GStreamer, the second judge ----

// Every picture of the file's first video stream as GStreamer's own MPEG-4
// and QuickTime demuxer (qtdemux, edit lists applied) and decoders give
// them, converted to BGRA pictures of width x height. Throws when GStreamer
// reports an error or does not get through the file.
std::vector<std::string> gstreamerPictures(const std::filesystem::path& path, int width, int height);

// The file's first sound stream as GStreamer decodes it, mixed to mono
// 32-bit float samples at `rate`. Throws as above, and for a file without
// sound.
std::vector<float> gstreamerSound(const std::filesystem::path& path, int rate);

// The file's duration in seconds as GStreamer's discoverer reports it.
double gstreamerDuration(const std::filesystem::path& path);

// The whole file as bytes.
std::string readFile(const std::filesystem::path& file);

}  // namespace zem::test
