// zem-encode's frame reader: raw frames from a pipe that delivers them in
// pieces of any size. Every whole frame comes out exactly as it went in,
// and a partial last frame is never taken for one.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "read_fully.h"

namespace {

// One writer thread for the whole run (a thread per input would cost more
// than the input): it writes each stream into its pipe in the pieces given.
struct Writer {
  std::mutex mutex;
  std::condition_variable changed;
  const std::string* stream = nullptr;
  std::size_t seed = 0;
  int fd = -1;
  bool busy = false;

  Writer() {
    std::thread([this] {
      for (;;) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return busy; });
        std::size_t at = 0, step = seed;
        while (at < stream->size()) {
          step = (step * 37 + 11) % 97 + 1;
          std::size_t piece = std::min(step, stream->size() - at);
          if (write(fd, stream->data() + at, piece) != static_cast<ssize_t>(piece)) std::abort();
          at += piece;
        }
        close(fd);
        busy = false;
        changed.notify_all();
      }
    }).detach();
  }

  void start(const std::string& bytes, std::size_t pieces, int into) {
    std::lock_guard lock(mutex);
    stream = &bytes;
    seed = pieces;
    fd = into;
    busy = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !busy; });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never destroyed: its thread waits on it until the process ends.
  static Writer& writer = *new Writer;
  if (size < 2) return 0;
  // The first two bytes: the frame size (1 to 1021) and the seed of the
  // pieces the writer hands over.
  const std::int64_t frameSize = 1 + data[0] * 4;
  const std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  writer.start(stream, data[1], fds[1]);
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(frameSize));
  std::size_t frames = 0;
  int error = 0;
  while (zem::encoder::readFully(fds[0], frameSize, frame.data(), error)) {
    if (std::memcmp(frame.data(), stream.data() + frames * frame.size(), frame.size()) != 0) std::abort();
    ++frames;
  }
  writer.wait();
  close(fds[0]);
  if (frames != stream.size() / frame.size() || error != 0) std::abort();
  return 0;
}
