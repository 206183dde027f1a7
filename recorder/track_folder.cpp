#include "track_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace zem::recorder {

TrackFolder::TrackFolder(std::filesystem::path path) : given(std::move(path)) {}

TrackFolder::~TrackFolder() {
  if (fd_ >= 0) ::close(fd_);
}

int TrackFolder::open(std::string& failure) {
  if (fd_ >= 0) return fd_;
  const std::filesystem::path path = given.empty() ? "." : given;
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) failure = std::strerror(errno);
  return fd_;
}

bool TrackFolder::take() {
  std::string ignored;
  if (open(ignored) < 0) return true;  // nothing to take: the tracks fail to open, and say why
  // A file system without locks (some network ones) records unguarded.
  return ::flock(fd_, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

std::optional<std::filesystem::path> TrackFolder::whereNow() const {
  if (fd_ < 0) return given;
  // Still where it was given (through whatever links the host named it
  // by): that path, as it was given.
  struct stat here, there;
  if (::fstat(fd_, &here) == 0 && ::stat((given.empty() ? "." : given.c_str()), &there) == 0 &&
      here.st_dev == there.st_dev && here.st_ino == there.st_ino)
    return given;
  // The kernel keeps the path of an open folder up to date across renames.
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd_);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (::fstat(fd_, &here) != 0 || here.st_nlink == 0) return std::nullopt;  // deleted
  if (n <= 0) return given;                                                 // no /proc: the path as given
  return std::filesystem::path(std::string(target, std::size_t(n)));
}

bool TrackFolder::holds(const std::string& name) const {
  struct stat status;
  if (fd_ < 0) return ::stat((given / name).c_str(), &status) == 0;
  return ::fstatat(fd_, name.c_str(), &status, 0) == 0;
}

}  // namespace zem::recorder
