// Command selection and the options of "record".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zem {

struct RecordOptions {
  std::filesystem::path directory;
  std::optional<std::string> micUID;
  std::vector<std::string> apps;
  std::optional<std::string> outputUID;
};

// The commands as the entry point sees them; main.cpp binds them to the
// real platform.
struct Commands {
  std::function<void()> probe;
  std::function<void()> permission;
  std::function<void()> devices;
  std::function<void()> clicks;
  std::function<void(const RecordOptions&)> record;  // never returns in the program
};

inline constexpr const char* usageLine =
    "usage: zem-recorder probe | permission | devices | clicks | record <dir>\n";

// The value after the first occurrence of `name` anywhere in `args`.
std::optional<std::string> opt(const std::vector<std::string>& args, const std::string& name);

// "--apps" value split at commas, empty pieces dropped, nothing trimmed.
std::vector<std::string> splitApps(const std::string& value);

// Runs the command that `args` (program path first) selects and returns the
// exit status; a bad command line writes the usage line to `usage` and
// gives 2.
int selectCommand(const std::vector<std::string>& args, const Commands& commands,
                  const std::function<void(const std::string&)>& usage);

}  // namespace zem
