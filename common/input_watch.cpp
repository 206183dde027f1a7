#include "common/input_watch.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace zem {

void watchInput(int fd, std::function<void(std::string_view)> onBytes, std::function<void()> onEnd) {
  std::thread watcher([fd, onBytes = std::move(onBytes), onEnd = std::move(onEnd)] {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        if (onBytes) onBytes(std::string_view(chunk, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A host may hand over a non-blocking descriptor: wait instead of
        // spinning.
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, -1) >= 0 || errno == EINTR) continue;
      }
      if (onEnd) onEnd();
      return;
    }
  });
  pthread_setname_np(watcher.native_handle(), "zem-input");
  watcher.detach();
}

}  // namespace zem
