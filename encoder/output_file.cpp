#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zem::encoder {

void removeOldOutput(const std::string& path) {
  struct stat existing;
  if (::lstat(path.c_str(), &existing) != 0) return;
  if (S_ISREG(existing.st_mode) || S_ISLNK(existing.st_mode)) ::unlink(path.c_str());
}

}  // namespace zem::encoder
