#include "command_line.h"

namespace zem::recorder {

std::optional<std::string> opt(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> splitApps(const std::string& value) {
  std::vector<std::string> apps;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    if (comma > start) apps.push_back(value.substr(start, comma - start));
    start = comma + 1;
  }
  return apps;
}

int selectCommand(const std::vector<std::string>& args, const Commands& commands,
                  const std::function<void(const std::string&)>& usage) {
  const std::string word = args.size() >= 2 ? args[1] : "";
  const std::pair<const char*, const std::function<int()>*> simple[] = {
      {"probe", &commands.probe},
      {"permission", &commands.permission},
      {"devices", &commands.devices},
      {"clicks", &commands.clicks},
  };
  for (const auto& [name, run] : simple) {
    if (word == name) return (*run)();
  }
  if (word == "record" && args.size() >= 3) {
    RecordOptions options;
    std::error_code error;
    // The empty text names the working directory itself.
    options.directory =
        args[2].empty() ? std::filesystem::current_path(error) : std::filesystem::absolute(args[2], error);
    if (error) options.directory = args[2];
    options.micUID = opt(args, "--mic");
    options.apps = splitApps(opt(args, "--apps").value_or(""));
    options.outputUID = opt(args, "--output");
    return commands.record(options);
  }
  usage(usageLine);
  return 2;
}

}  // namespace zem::recorder
