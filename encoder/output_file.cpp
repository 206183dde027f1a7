#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zem::encoder {

void removeOldOutput(const std::string& path) {
  struct stat existing;
  if (::lstat(path.c_str(), &existing) != 0) return;
  if (S_ISREG(existing.st_mode) || S_ISLNK(existing.st_mode)) ::unlink(path.c_str());
}

bool isAnInput(const std::string& path, const std::vector<std::string>& inputs, int input) {
  struct stat out;
  if (::stat(path.c_str(), &out) != 0) return false;  // nothing there yet: nothing to lose
  auto same = [&out](const struct stat& in) { return in.st_dev == out.st_dev && in.st_ino == out.st_ino; };
  struct stat in;
  if (input >= 0 && ::fstat(input, &in) == 0 && S_ISREG(in.st_mode) && same(in)) return true;
  for (const std::string& input : inputs)
    if (::stat(input.c_str(), &in) == 0 && same(in)) return true;
  return false;
}

}  // namespace zem::encoder
