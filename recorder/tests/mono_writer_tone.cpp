// A stand-in capture for the kill tests: feeds a 440 Hz stereo tone to one
// MonoWriter in 10 ms buffers at the pace of a real device, prints "writing"
// once the first buffer is in, and goes on until it is killed (or, after
// `seconds`, closes the track and exits).
//
// Usage: mono_writer_tone <path> <sample rate> <seconds>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <string_view>
#include <thread>

#include "mono_writer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mono_writer_tone <path> <sample rate> <seconds>\n");
    return 2;
  }
  const int rate = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  zem::recorder::MonoWriter writer(argv[1],
                                   [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stdout); });

  zem::recorder::AudioFormat format;
  format.sampleRate = rate;
  format.channelCount = 2;
  format.interleaved = true;
  const std::uint32_t chunk = std::uint32_t(rate / 100);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t written = 0;
  for (int buffer = 0; written < std::int64_t(seconds * rate); ++buffer) {
    auto pcm = zem::recorder::PCMBuffer::make(format, chunk);
    pcm->setFrameLength(chunk);
    auto* samples = static_cast<float*>(pcm->buffers()[0].data);
    for (std::uint32_t i = 0; i < chunk; ++i) {
      float v = 0.5f * float(std::sin(2 * std::numbers::pi * 440.0 * double(written + i) / rate));
      samples[2 * i] = v;
      samples[2 * i + 1] = v;
    }
    writer.write(*pcm, 1.7e9 + double(written) / rate);
    written += chunk;
    if (buffer == 0) {
      std::printf("writing\n");
      std::fflush(stdout);
    }
    std::this_thread::sleep_until(start + std::chrono::microseconds(written * 1000000 / rate));
  }
  writer.close();
  return 0;
}
