// A sound application for tests: plays a sine tone into a device in one or
// more separate playback streams, one after another, from one process.
//
//   tone_player DEVICE HERTZ SECONDS [SECONDS...]
//
// Each SECONDS opens a new stream, plays that long and closes it, with a
// short pause between streams.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: tone_player DEVICE HERTZ SECONDS [SECONDS...]\n");
    return 2;
  }
  const char* device = argv[1];
  const double hertz = std::atof(argv[2]);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  const double pi = std::acos(-1.0);
  std::size_t n = 0;
  for (int arg = 3; arg < argc; ++arg) {
    int error = 0;
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 48000 * 8 / 50, static_cast<std::uint32_t>(-1),
                        static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
    pa_simple* stream =
        pa_simple_new(nullptr, "tone player", PA_STREAM_PLAYBACK, device, "tone", &spec, nullptr, &attr, &error);
    if (!stream) {
      std::fprintf(stderr, "tone_player: %s\n", pa_strerror(error));
      return 1;
    }
    const std::size_t frames = static_cast<std::size_t>(std::atof(argv[arg]) * spec.rate);
    std::vector<float> chunk(2 * 480);
    for (std::size_t done = 0; done < frames; done += 480) {
      for (std::size_t i = 0; i < 480; ++i, ++n)
        chunk[2 * i] = chunk[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2 * pi * hertz * double(n) / spec.rate));
      if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0) return 1;
    }
    pa_simple_drain(stream, &error);
    pa_simple_free(stream);
    if (arg + 1 < argc) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return 0;
}
