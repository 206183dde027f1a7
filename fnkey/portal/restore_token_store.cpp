#include "portal/restore_token_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "common/line_output.h"

namespace zem::fnkey::portal {

namespace {

std::filesystem::path stateHome() {
  // Relative values are to be ignored, as the base-directory rules say.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') return state;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* entry = ::getpwuid(::getuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return {};
  return std::filesystem::path(home) / ".local" / "state";
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool printable(const std::string& text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f) return false;
  return !text.empty();
}

}  // namespace

RestoreTokenStore::RestoreTokenStore() {
  std::filesystem::path home = stateHome();
  if (!home.empty()) folder_ = home / "zembra";
}

RestoreTokenStore::RestoreTokenStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

int RestoreTokenStore::openFolder(bool create) const {
  if (folder_.empty()) return -1;
  if (create) {
    // Folders made here are the user's alone; those already there stay as
    // they are, apart from ours.
    std::filesystem::path made;
    for (const auto& part : folder_) {
      made /= part;
      if (made == made.root_path()) continue;
      if (::mkdir(made.c_str(), 0700) == 0) {
        // Whatever the umask took away, the owner may go on making.
        ::chmod(made.c_str(), 0700);
      } else if (errno != EEXIST) {
        return -1;
      }
    }
  }
  int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  if ((status.st_mode & 0777) != 0700 && create) ::fchmod(fd, 0700);
  return fd;
}

std::optional<std::string> RestoreTokenStore::load() const {
  Descriptor folder{openFolder(false)};
  if (folder.fd < 0) return std::nullopt;
  // Non-blocking: a pipe put in the file's place must not hold us.
  Descriptor file{::openat(folder.fd, kFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
      status.st_size > static_cast<off_t>(kMaxLength))
    return std::nullopt;
  if (status.st_mode & 077) ::fchmod(file.fd, 0600);
  std::string token(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t got = 0;
  while (got < token.size()) {
    ssize_t n = ::read(file.fd, token.data() + got, token.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  token.resize(got);
  if (!token.empty() && token.back() == '\n') token.pop_back();
  if (!printable(token)) return std::nullopt;
  return token;
}

bool RestoreTokenStore::save(const std::string& token) const {
  if (!printable(token) || token.size() > kMaxLength) return false;
  Descriptor folder{openFolder(true)};
  if (folder.fd < 0) return false;
  static std::atomic<unsigned> count = 0;
  std::string temporary =
      std::string(".") + kFileName + "." + std::to_string(::getpid()) + "." + std::to_string(count.fetch_add(1));
  int fd = ::openat(folder.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Whatever the umask took away, the owner reads and writes it.
  bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, token + "\n") && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  // Renaming replaces whatever has the name, a link included, and never
  // writes through it.
  if (written && ::renameat(folder.fd, temporary.c_str(), folder.fd, kFileName) == 0) return true;
  ::unlinkat(folder.fd, temporary.c_str(), 0);
  return false;
}

void RestoreTokenStore::forget() const {
  Descriptor folder{openFolder(false)};
  if (folder.fd >= 0) ::unlinkat(folder.fd, kFileName, 0);
}

}  // namespace zem::fnkey::portal
