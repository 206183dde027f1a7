// zem-encode: runs the command its arguments name, and writes the one line
// a run ends with.
#include <unistd.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "common/ffmpeg/ffmpeg_support.h"
#include "common/line_output.h"
#include "common/process_policy.h"

int main(int argc, char** argv) {
  using namespace zem;
  applyProcessPolicy();
  ffmpeg::silenceLogging();
  const encoder::Outcome outcome = encoder::run(std::vector<std::string>(argv, argv + argc), STDIN_FILENO);
  writeLine(outcome.ok ? stdoutSink() : stderrSink(), outcome.line);
  return outcome.ok ? 0 : 1;
}
