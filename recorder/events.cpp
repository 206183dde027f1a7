#include "events.h"

#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace zem {

namespace {

bool allFinite(const Event& value) {
  switch (value.type()) {
    case Event::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Event::value_t::array:
    case Event::value_t::object:
      for (const auto& item : value)
        if (!allFinite(item)) return false;
      return true;
    default:
      return true;
  }
}

}  // namespace

std::optional<std::string> eventLine(const Event& event) {
  if (!allFinite(event)) return std::nullopt;
  std::string text = event.dump(-1, ' ', false, Event::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader is gone; there is nobody left to tell
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

LineSink stdoutSink() {
  return [](std::string_view line) { writeAll(STDOUT_FILENO, line); };
}

void out(const LineSink& sink, const Event& event) {
  if (auto line = eventLine(event)) sink(*line);
}

}  // namespace zem
