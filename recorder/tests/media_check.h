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

// The amplitude of a sine at `hertz` in the samples (Goertzel), as a share
// of the signal's whole RMS: near 1 for a pure tone at that frequency, near
// 0 when it is absent.
double toneShare(const std::vector<float>& samples, int rate, double hertz);

}  // namespace zem::test
