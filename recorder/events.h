// JSON event lines: the only way the recorder talks to its host.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zem {

using Event = nlohmann::json;

// Where finished lines go. Each call receives one whole line, line feed
// included, and must pass it on in one piece.
using LineSink = std::function<void(std::string_view line)>;

// The compact JSON text of an event plus its line feed, or nothing when the
// event cannot be serialised (it holds a number that is not finite). Texts
// that are not valid UTF-8 keep their valid parts; each bad byte becomes
// U+FFFD.
std::optional<std::string> eventLine(const Event& event);

// Writes all of `bytes` to a file descriptor, in one write call when the
// descriptor takes it whole, retrying after interruptions and short writes.
void writeAll(int fd, std::string_view bytes);

// Standard output as a line sink: unbuffered, one write per line.
LineSink stdoutSink();

// Serialises and writes one event line; an event that cannot be serialised
// is dropped without a word.
void out(const LineSink& sink, const Event& event);

}  // namespace zem
