// Which command the arguments name, and the options of "record".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace zem::recorder {

inline constexpr const char* usageLine = "usage: zem-recorder probe | permission | devices | clicks | record <dir>\n";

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
