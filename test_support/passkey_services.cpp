#include "test_support/passkey_services.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "test_support/process.h"

namespace zem::test {

namespace {

const std::string kScript = ZEM_PASSKEY_SERVICES_SCRIPT;

}  // namespace

PasskeyServices::PasskeyServices() {
  // The bus socket lives in here: a short path under /tmp.
  std::string pattern = "/tmp/zem-pk-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  Result started = run({"bash", kScript, "start", (directory_ / "services").string()});
  if (started.status != 0) throw std::runtime_error("passkey services: " + started.err);
  std::ifstream file(directory_ / "services" / "env");
  for (std::string line; std::getline(file, line);) {
    auto equals = line.find('=');
    if (equals != std::string::npos) env_[line.substr(0, equals)] = line.substr(equals + 1);
  }
}

PasskeyServices::~PasskeyServices() {
  run({"bash", kScript, "stop", (directory_ / "services").string()});
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string PasskeyServices::polkit(const std::string& method, const std::string& argument) const {
  std::vector<std::string> argv{"bash", kScript, "polkit", (directory_ / "services").string(), method};
  if (!argument.empty()) argv.push_back(argument);
  Result answered = run(argv);
  if (answered.status != 0) throw std::runtime_error("polkit " + method + ": " + answered.err);
  while (!answered.out.empty() && answered.out.back() == '\n') answered.out.pop_back();
  return answered.out;
}

}  // namespace zem::test
