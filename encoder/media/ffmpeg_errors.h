// FFmpeg's words for what went wrong, and keeping its own chatter off the
// program's standard error.
#pragma once

#include <string>

namespace zem::media {

// FFmpeg's description of an error code (what av_err2str gives).
std::string describe(int code);

// Stops FFmpeg and the codec libraries it drives from logging anything.
void silenceLogging();

}  // namespace zem::media
