#include "test_support/sound_server.h"

#include <stdlib.h>

#include <stdexcept>

#include "test_support/process.h"

namespace zem::test {

namespace {

const std::string kScript = ZEM_PULSE_SCRIPT;

}  // namespace

Environment sharedSoundServer() {
  std::string server = environment("PULSE_SERVER");
  if (server.empty()) throw std::runtime_error("no PULSE_SERVER: run this test through ctest");
  return {{"PULSE_SERVER", server}};
}

SoundServer::SoundServer() {
  std::string pattern = "/tmp/zem-snd-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  start();
}

SoundServer::~SoundServer() {
  run({"bash", kScript, "stop", directory_.string()});
}

Environment SoundServer::env() const { return {{"PULSE_SERVER", "unix:" + (directory_ / "native").string()}}; }

void SoundServer::stop() { run({"bash", kScript, "stop", directory_.string()}); }

void SoundServer::start() {
  Result r = run({"bash", kScript, "start", directory_.string()});
  if (r.status != 0) throw std::runtime_error("the private sound server did not start: " + r.err);
}

}  // namespace zem::test
