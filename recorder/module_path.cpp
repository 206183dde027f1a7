#include "module_path.h"

#include <unistd.h>

#include <climits>
#include <system_error>

namespace zem::recorder {

std::filesystem::path moduleBesideProgram(const std::string& name) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::filesystem::path program = n > 0 ? std::filesystem::path(std::string(self, std::size_t(n))) : "";
  std::filesystem::path installed = program.parent_path() / name;
  std::error_code error;
  if (std::filesystem::exists(installed, error)) return installed;
  return program.parent_path().parent_path() / "lib" / name;
}

}  // namespace zem::recorder
