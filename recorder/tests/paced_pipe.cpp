// A device whose clock runs at a pace of the test's choosing, for a pipe
// source or sink of the sound server (module-pipe-source, module-pipe-sink):
//
//   paced_pipe feed FIFO RATE HERTZ SECONDS   writes a tone of HERTZ (mono
//       32-bit float, full scale 0.5) into FIFO at RATE frames per second of
//       the monotonic clock; what the pipe does not take is dropped, never
//       caught up, as a sound card's samples are.
//   paced_pipe drain FIFO RATE SECONDS        reads stereo 32-bit float from
//       FIFO at RATE frames per second.
//
// The tone's phase follows the frames written, so the tone is HERTZ at the
// device's own pace: a device 0.5% fast makes a tone 0.5% low once its
// frames are taken as 48 kHz, and the recorder's correction brings it back.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: paced_pipe feed FIFO RATE HERTZ SECONDS | drain FIFO RATE SECONDS\n");
    return 2;
  }
  const bool feed = std::strcmp(argv[1], "feed") == 0;
  const double rate = std::atof(argv[3]);
  const double hertz = feed ? std::atof(argv[4]) : 0;
  const double seconds = std::atof(argv[feed ? 5 : 4]);
  const int fd = ::open(argv[2], (feed ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
  if (fd < 0) {
    std::perror("paced_pipe");
    return 1;
  }
  const int channels = feed ? 1 : 2;
  const double pi = std::acos(-1.0);
  const auto start = std::chrono::steady_clock::now();
  const auto period = std::chrono::milliseconds(5);
  std::int64_t done = 0;
  std::vector<float> block;
  for (auto next = start; std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds);) {
    next += period;
    std::this_thread::sleep_until(next);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto due = std::int64_t(elapsed * rate);
    const auto frames = std::size_t(due - done);
    block.resize(frames * channels);
    if (feed) {
      for (std::size_t i = 0; i < frames; ++i)
        block[i] = 0.5f * float(std::sin(2 * pi * hertz * double(done + std::int64_t(i)) / rate));
      [[maybe_unused]] ssize_t written = ::write(fd, block.data(), block.size() * sizeof(float));
    } else {
      [[maybe_unused]] ssize_t read = ::read(fd, block.data(), block.size() * sizeof(float));
    }
    done = due;
  }
  return 0;
}
