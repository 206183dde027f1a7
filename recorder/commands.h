// The recorder's commands as the entry point sees them: main.cpp binds each
// to the real platform, and the command line selects one.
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

// Each gives the exit status.
struct Commands {
  std::function<int()> probe;
  std::function<int()> permission;
  std::function<int()> devices;
  std::function<int()> clicks;
  std::function<int(const RecordOptions&)> record;
};

}  // namespace zem::recorder
