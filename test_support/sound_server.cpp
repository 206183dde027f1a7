#include "test_support/sound_server.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "test_support/process.h"

namespace zem::test {

namespace {

const std::string kScript = ZEM_PULSE_SCRIPT;

}  // namespace

SoundServer::SoundServer() {
  std::string pattern = "/tmp/zem-snd-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  start();
}

SoundServer::~SoundServer() { run({"bash", kScript, "stop", directory_.string()}); }

Environment SoundServer::env() const { return {{"PULSE_SERVER", "unix:" + (directory_ / "native").string()}}; }

void SoundServer::stop() { run({"bash", kScript, "stop", directory_.string()}); }

namespace {

pid_t signalServer(const std::filesystem::path& directory, int number) {
  pid_t pid = 0;
  std::ifstream(directory / "pid") >> pid;
  if (pid <= 0 || ::kill(pid, number) != 0) throw std::runtime_error("no private sound server to signal");
  return pid;
}

}  // namespace

void SoundServer::crash() {
  const pid_t pid = signalServer(directory_, SIGKILL);
  // Gone before this returns, as a crash is.
  for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) usleep(20'000);
}

void SoundServer::freeze() { signalServer(directory_, SIGSTOP); }

void SoundServer::thaw() { signalServer(directory_, SIGCONT); }

void SoundServer::start() {
  Result r = run({"bash", kScript, "start", directory_.string()});
  if (r.status != 0) throw std::runtime_error("the private sound server did not start: " + r.err);
}

}  // namespace zem::test
