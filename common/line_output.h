// Whole lines out. Every line leaves in one write, so a host reading a pipe
// never sees half a line, and lines written from several threads never mix
// within a line.
#pragma once

#include <functional>
#include <string_view>

namespace zem {

// Where finished lines go. Each call receives one whole line, line feed
// included, and passes it on in one piece.
using LineSink = std::function<void(std::string_view line)>;

// Writes all of `bytes` to `fd`: in one write when the descriptor takes it
// whole, going on after interruptions and short writes. False when the
// descriptor refuses the rest (a reader that has gone, a full disk); errno
// then says why.
bool writeAll(int fd, std::string_view bytes);

// A descriptor as a line sink. A line it refuses is lost and nothing else
// happens: with SIGPIPE ignored (process_policy.h), a host that stopped
// reading costs the lines, never the process.
LineSink fdSink(int fd);
LineSink stdoutSink();
LineSink stderrSink();

// Writes `text` and one line feed as one line.
void writeLine(const LineSink& sink, std::string_view text);

}  // namespace zem
