#include "test_support/desktop_session.h"

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/process.h"

namespace zem::test {

namespace {

const std::string kScript = ZEM_DESKTOP_SCRIPT;

}  // namespace

DesktopSession::DesktopSession() : DesktopSession(Options{}) {}

DesktopSession::DesktopSession(Options options) {
  // Bus sockets live in here: a short path under /tmp.
  std::string pattern = "/tmp/zem-desk-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  std::vector<std::string> start{"bash", kScript, "start", directory_.string()};
  if (!options.accessibility) start.push_back("--no-accessibility");
  if (options.windowManager) start.push_back("--window-manager");
  Result started = run(start);
  if (started.status != 0) throw std::runtime_error("desktop session: " + started.err);
  std::ifstream file(directory_ / "env");
  for (std::string line; std::getline(file, line);) {
    auto equals = line.find('=');
    if (equals != std::string::npos) env_[line.substr(0, equals)] = line.substr(equals + 1);
  }
  env_["GSETTINGS_BACKEND"] = "memory";
}

DesktopSession::~DesktopSession() { run({"bash", kScript, "stop", directory_.string()}); }

void DesktopSession::stopX() {
  std::ifstream file(directory_ / "x.pid");
  pid_t pid = 0;
  if (file >> pid && pid > 0) ::kill(pid, SIGTERM);
}

void DesktopSession::stopAccessibility() {
  // The launcher leads a process group holding the bus and the registry.
  std::ifstream file(directory_ / "launcher.pid");
  pid_t pid = 0;
  if (file >> pid && pid > 0) ::kill(-pid, SIGTERM);
}

void DesktopSession::stopSessionBus() {
  std::ifstream file(directory_ / "bus.pid");
  pid_t pid = 0;
  if (file >> pid && pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace zem::test
