// A directory of its own for one test, removed with everything in it.
#pragma once

#include <filesystem>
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

}  // namespace zem::test
