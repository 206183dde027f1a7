// JSON event lines: one compact JSON object a line, the way the recorder
// talks to its host.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/line_output.h"

namespace zem {

using Event = nlohmann::json;

// The compact JSON text of an event plus its line feed, or nothing when the
// event cannot be serialised (it holds a number that is not finite). Texts
// that are not valid UTF-8 keep their valid parts; each bad byte becomes
// U+FFFD, so the line is always valid UTF-8 and valid JSON.
std::optional<std::string> eventLine(const Event& event);

// Serialises and writes one event line; an event that cannot be serialised
// is dropped without a word, and so is every event for an empty sink.
void out(const LineSink& sink, const Event& event);

}  // namespace zem
