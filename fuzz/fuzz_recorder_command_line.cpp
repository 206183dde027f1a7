// zem-recorder's command line: any argument vector selects one command or
// the usage line, and "record" gets what its options say.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are separated by NUL bytes, as the kernel hands them over.
  std::vector<std::string> args{"zem-recorder"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);

  int ran = 0;
  std::string usage;
  zem::recorder::Commands commands;
  commands.probe = commands.permission = commands.devices = commands.clicks = [&] {
    ++ran;
    return 0;
  };
  commands.record = [&](const zem::recorder::RecordOptions& options) {
    ++ran;
    if (options.directory.empty() || !options.directory.is_absolute()) std::abort();
    for (const auto& app : options.apps)
      if (app.empty() || app.find(',') != std::string::npos) std::abort();
    if (options.micUID != zem::recorder::opt(args, "--mic") ||
        options.outputUID != zem::recorder::opt(args, "--output"))
      std::abort();
    return 0;
  };
  const int status = zem::recorder::selectCommand(args, commands, [&](const std::string& line) { usage += line; });
  if (status == 0 && (ran != 1 || !usage.empty())) std::abort();
  if (status == 2 && (ran != 0 || usage != zem::recorder::usageLine)) std::abort();
  if (status != 0 && status != 2) std::abort();
  return 0;
}
