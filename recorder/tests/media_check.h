// Independent judges of written audio: ffprobe and ffmpeg, and a tone
// meter over what ffmpeg decoded.
#pragma once

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

namespace zem::test {

// ffprobe's view of a file: {"format": ..., "streams": [...]}.
nlohmann::json probeFile(const std::filesystem::path& path);

// The file decoded by ffmpeg to mono 32-bit float samples at `rate` (0:
// the file's own rate).
std::vector<float> decodeMono(const std::filesystem::path& path, int rate = 0);

// How much of the signal is a sine at `hertz` (Goertzel over blocks of
// 0.1 s), as a share of its RMS: near 1 for a pure tone at that frequency,
// near 0 when it is absent. Frequencies that are whole multiples of 10 Hz
// measure exactly.
double toneShare(const std::vector<float>& samples, int rate, double hertz);

}  // namespace zem::test
