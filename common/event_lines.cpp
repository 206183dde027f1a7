#include "common/event_lines.h"

#include <cmath>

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

void out(const LineSink& sink, const Event& event) {
  if (!sink) return;
  if (auto line = eventLine(event)) sink(*line);
}

}  // namespace zem
