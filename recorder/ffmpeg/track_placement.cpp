// Where a track's bytes go: always a file of the track's own in its folder,
// reached through the folder's descriptor, so that nothing is written
// through a link or into another file, and a folder renamed meanwhile keeps
// its tracks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "track_file_state.h"

namespace zem::recorder::trackfile {

using namespace zem::ffmpeg;

namespace {

// The name of a new hidden sibling of the track: ".<stem>.<random><tag><extension>".
std::string siblingName(const std::string& name, const char* tag) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  std::string sibling = "." + stem + ".";
  for (int i = 0; i < 8; ++i) sibling += kLetters[random() % (sizeof kLetters - 1)];
  return sibling + tag + extension;
}

}  // namespace

// Never through a link and never over an existing file: what it writes
// cannot land anywhere but in a file of its own. The descriptor, or -1 with
// errno set.
int createSibling(const ZemTrackFile& file, const char* tag, std::string& created) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    created = siblingName(file.name, tag);
    int fd = ::openat(file.directory, created.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// A name that is free, a regular file or a link gets a new file of our own,
// which takes the name once the track's header is ready (a rename, so a
// link there is replaced, never followed, and a file with other names keeps
// its contents); a device or a pipe there is written as it is. A pipe that
// nobody reads is refused at once (ENXIO), never waited on.
Failure createTrackFile(ZemTrackFile& file) {
  struct stat existing;
  if (::fstatat(file.directory, file.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return describe(AVERROR(EISDIR));
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
      file.fd = ::openat(file.directory, file.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (file.fd < 0) return describe(AVERROR(errno));
      // Written as a device is: a write waits for room.
      ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
      file.regular = false;
      return std::nullopt;
    }
  } else if (errno != ENOENT) {
    return describe(AVERROR(errno));
  }
  file.fd = createSibling(file, "", file.temporary);
  if (file.fd < 0) return describe(AVERROR(errno));
  file.regular = true;
  return std::nullopt;
}

// Gives the new file its name. Until then a failure removes it.
Failure nameTrackFile(ZemTrackFile& file) {
  if (file.temporary.empty()) return std::nullopt;
  if (::renameat(file.directory, file.temporary.c_str(), file.directory, file.name.c_str()) != 0)
    return describe(AVERROR(errno));
  file.temporary.clear();
  return std::nullopt;
}

void removeUnnamed(ZemTrackFile& file) {
  if (!file.temporary.empty() && file.directory >= 0) ::unlinkat(file.directory, file.temporary.c_str(), 0);
  file.temporary.clear();
}

void closeDescriptors(ZemTrackFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  if (file.directory >= 0) ::close(file.directory);
  file.directory = -1;
}

}  // namespace zem::recorder::trackfile
