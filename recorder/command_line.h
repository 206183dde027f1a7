// Command selection and the options of "record".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zem::recorder {

struct RecordOptions {
  std::filesystem::path directory;
  std::optional<std::string> micUID;
  std::vector<std::string> apps;
  std::optional<std::string> outputUID;
};

// The commands as the entry point sees them; main.cpp binds them to the
// real platform. Each gives the exit status.
struct Commands {
  std::function<int()> probe;
  std::function<int()> permission;
  std::function<int()> devices;
  std::function<int()> clicks;
  std::function<int(const RecordOptions&)> record;
};

inline constexpr const char* usageLine =
    "usage: zem-recorder probe | permission | devices | clicks | record <dir>\n";

// The value after the first occurrence of `name` anywhere in `args`.
std::optional<std::string> opt(const std::vector<std::string>& args, const std::string& name);

// "--apps" value split at commas, empty pieces dropped, nothing trimmed.
std::vector<std::string> splitApps(const std::string& value);

// Runs the command that `args` (program path first) selects and returns its
// exit status; a bad command line writes the usage line to `usage` and
// gives 2.
int selectCommand(const std::vector<std::string>& args, const Commands& commands,
                  const std::function<void(const std::string&)>& usage);

}  // namespace zem::recorder
