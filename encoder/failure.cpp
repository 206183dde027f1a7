#include "failure.h"

#include <unistd.h>

#include "common/line_output.h"
#include "media/movie_writer.h"

namespace zem::encoder {

void fail(std::string_view message) {
  writeLine(stderrSink(), message);
  _exit(1);
}

std::string errorText(const media::MovieWriter& writer) { return writer.error().value_or(""); }

}  // namespace zem::encoder
