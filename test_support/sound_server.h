// Private sound servers for tests and benchmarks (scripts/pulse-server.sh):
// PulseAudio, or PipeWire with its PulseAudio server when the environment
// says ZEM_SOUND_SERVER=pipewire. Each has a null sink "speaker" (the default
// output) and a null sink "micsink" remapped into the source "microphone"
// (the default input: whatever plays into "micsink" is what the microphone
// hears), at 48 kHz. Nothing depends on a desktop session.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace zem::test {

using Environment = std::map<std::string, std::string>;

// A server of one test's own, so that it can stop or restart it without
// disturbing the others.
class SoundServer {
 public:
  // Starts the server; its socket lives under /tmp (a socket path has at
  // most 107 bytes, wherever the tree is).
  SoundServer();
  ~SoundServer();  // stops it and removes its directory
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // What a client needs to reach it.
  Environment env() const;
  // Ends the server (clients lose it at once); start() brings a new one up
  // at the same socket.
  void stop();
  void start();
  // Kills the server (SIGKILL), as a crash does: no goodbye to its
  // clients, whose connections end at once.
  void crash();
  // Freezes the server (SIGSTOP): it still accepts connections, as the
  // kernel does for it, but answers nothing until thaw().
  void freeze();
  void thaw();

 private:
  std::filesystem::path directory_;
};

}  // namespace zem::test
