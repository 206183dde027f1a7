// zem-recorder: wires the PulseAudio platform to the recorder's commands.
#include <unistd.h>

#include <string>
#include <vector>

#include "clicks/click_module_loader.h"
#include "command_line.h"
#include "common/process_policy.h"
#include "devices.h"
#include "module_path.h"
#include "permission.h"
#include "probe.h"
#include "pulse/pulse_server.h"
#include "recording.h"

int main(int argc, char** argv) {
  using namespace zem;
  using namespace zem::recorder;
  applyProcessPolicy();
  std::vector<std::string> args(argv, argv + argc);
  LineSink sink = stdoutSink();
  pulse::PulseServer server;  // reaches the server on first use

  Commands commands;
  commands.probe = [&] {
    probe(server, static_cast<int>(getpid()), sink);
    return 0;
  };
  commands.permission = [&] {
    permission(server, sink);
    return 0;
  };
  commands.devices = [&] {
    devices(server, sink);
    return 0;
  };
  commands.clicks = [&] { return clicks::runClickModule(moduleBesideProgram("zem_clicks.so"), STDIN_FILENO, sink); };
  commands.record = [&](const RecordOptions& options) { return record(server, *systemClock(), sink, options); };
  return selectCommand(args, commands, [](const std::string& line) { writeAll(STDERR_FILENO, line); });
}
