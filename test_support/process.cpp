#include "test_support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zem::test {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Options& options) {
  // A child that stops reading must cost a failed write here, not the test.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeStdin) {
    check(pipe2(in, O_CLOEXEC) == 0, "pipe");
    if (options.nonBlockingStdin) fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.captureOutput) {
    check(pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (options.withoutStdout) posix_spawn_file_actions_addclose(&actions, 1);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& a : argvCopy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    check(false, "posix_spawn");
  }
  // Wakes wait() the moment the child ends.
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (options.pipeStdin) {
    close(in[0]);
    in_ = in[1];
  }
  if (options.captureOutput) {
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
  }
}

Process::~Process() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, outFd_, errFd_, pidFd_})
    if (fd >= 0) close(fd);
}

bool Process::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (in_ < 0) return false;
    ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Process::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Process::closeStdout() {
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
}

void Process::signal(int number) { kill(pid_, number); }

bool Process::pump(std::chrono::milliseconds timeout, bool untilExit) {
  const int exitFd = untilExit ? pidFd_ : -1;
  pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {exitFd, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0 && exitFd < 0) {
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(1)));
    return false;
  }
  // Negative descriptors are left out by poll().
  int ready = poll(fds, 3, static_cast<int>(timeout.count()));
  if (ready <= 0) return outFd_ >= 0 || errFd_ >= 0;
  char buffer[65536];
  for (int i = 0; i < 2; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    int& fd = i == 0 ? outFd_ : errFd_;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fd);
      fd = -1;
    }
  }
  return outFd_ >= 0 || errFd_ >= 0;
}

std::optional<std::string> Process::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto eol = out_.find('\n', consumed_);
    if (eol != std::string::npos) {
      std::string line = out_.substr(consumed_, eol - consumed_);
      consumed_ = eol + 1;
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || outFd_ < 0) return std::nullopt;
    pump(std::min(left, std::chrono::milliseconds(100)), true);
  }
}

bool Process::reaped() {
  if (status_) return true;
  int raw = 0;
  rusage used{};
  if (wait4(pid_, &raw, WNOHANG, &used) != pid_) return false;
  // What the child wrote last (or what a grandchild holding the pipes
  // still writes, for a moment).
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       (outFd_ >= 0 || errFd_ >= 0) && std::chrono::steady_clock::now() < end;)
    pump(std::chrono::milliseconds(50));
  usage_.userSeconds = double(used.ru_utime.tv_sec) + double(used.ru_utime.tv_usec) * 1e-6;
  usage_.systemSeconds = double(used.ru_stime.tv_sec) + double(used.ru_stime.tv_usec) * 1e-6;
  usage_.peakKilobytes = used.ru_maxrss;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

bool Process::running() { return !reaped(); }

int Process::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (reaped()) return *status_;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      status_ = -1;
      return -1;
    }
    pump(std::min(left, std::chrono::milliseconds(100)), true);
  }
}

Result run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  Process p(argv, {env, true, true});
  p.closeStdin();
  int status = p.wait();
  return {status, p.out(), p.err()};
}

std::string environment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

}  // namespace zem::test
