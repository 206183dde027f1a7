#include "failure.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "media/movie_writer.h"

namespace zem::encoder {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void fail(std::string_view message) {
  std::string line(message);
  line += '\n';
  writeAll(STDERR_FILENO, line);
  _exit(1);
}

std::string errorText(const media::MovieWriter& writer) { return writer.error().value_or(""); }

}  // namespace zem::encoder
