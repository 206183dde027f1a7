#include "read_fully.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace zem::encoder {

bool readFully(int fd, std::int64_t count, std::uint8_t* buffer, int& error) {
  error = 0;
  if (count < 1) return true;
  std::int64_t got = 0;
  while (got < count) {
    std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(count - got, SSIZE_MAX));
    ssize_t n = ::read(fd, buffer + got, wanted);
    if (n > 0) {
      got += n;
      continue;
    }
    if (n == 0) return false;  // the end of input
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A host may hand over a non-blocking pipe: nothing yet is not the end.
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, -1) >= 0 || errno == EINTR) continue;
    }
    error = errno;
    return false;
  }
  return true;
}

void widenPipe(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  // 1 MiB is the default limit for unprivileged processes; when the limit
  // is lower the pipe keeps its size.
  fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

}  // namespace zem::encoder
