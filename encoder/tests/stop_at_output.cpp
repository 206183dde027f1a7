// A library the tests preload into zem-encode: the first time the process
// creates the file named by ZEM_TEST_STOP_AT, it stops itself (SIGSTOP)
// right after the open, so that a test can change files around it at that
// exact point and then let it go on (SIGCONT).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> stopped{false};

int stopIfOutput(const char* path, int flags, int fd) {
  const char* out = std::getenv("ZEM_TEST_STOP_AT");
  if (fd >= 0 && (flags & O_CREAT) && out && path && std::strcmp(path, out) == 0 && !stopped.exchange(true))
    ::raise(SIGSTOP);
  return fd;
}

template <typename Open>
Open next(const char* name) {
  return reinterpret_cast<Open>(::dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list arguments) {
  const bool hasMode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  return hasMode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  return stopIfOutput(path, flags, real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  return stopIfOutput(path, flags, real(path, flags, mode));
}

int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return stopIfOutput(path, flags, real(folder, path, flags, mode));
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return stopIfOutput(path, flags, real(folder, path, flags, mode));
}
}
