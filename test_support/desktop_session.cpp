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
  if (started.status != 0)
    throw std::runtime_error("desktop session: status " + std::to_string(started.status) + ": " + started.err);
  std::ifstream file(directory_ / "env");
  for (std::string line; std::getline(file, line);) {
    auto equals = line.find('=');
    if (equals != std::string::npos) env_[line.substr(0, equals)] = line.substr(equals + 1);
  }
  env_["GSETTINGS_BACKEND"] = "memory";
}

DesktopSession::~DesktopSession() { run({"bash", kScript, "stop", directory_.string()}); }

namespace {

// Ends the process whose ID the session's file names, or its whole group.
void terminate(const std::filesystem::path& pidFile, bool group) {
  std::ifstream file(pidFile);
  pid_t pid = 0;
  if (file >> pid && pid > 0) ::kill(group ? -pid : pid, SIGTERM);
}

}  // namespace

void DesktopSession::stopX() { terminate(directory_ / "x.pid", false); }

// The launcher leads a process group holding the bus and the registry.
void DesktopSession::stopAccessibility() { terminate(directory_ / "launcher.pid", true); }

void DesktopSession::stopSessionBus() { terminate(directory_ / "bus.pid", false); }

}  // namespace zem::test
