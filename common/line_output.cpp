#include "common/line_output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace zem {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

LineSink fdSink(int fd) {
  return [fd](std::string_view line) { writeAll(fd, line); };
}

LineSink stdoutSink() { return fdSink(STDOUT_FILENO); }

LineSink stderrSink() { return fdSink(STDERR_FILENO); }

void writeLine(const LineSink& sink, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  sink(line);
}

}  // namespace zem
