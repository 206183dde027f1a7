// A directory of its own for one test, removed with everything in it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zem::test {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& label = "zem-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The mode bits (permissions, set-id and sticky) of `path` itself, a
// link's own rather than its target's; nothing when it cannot be read.
std::optional<mode_t> modeOf(const std::filesystem::path& path);

}  // namespace zem::test
