// Private X servers (Xvfb) for tests and benchmarks: one screen of
// 1280x800 at 24 bits, no TCP, on a display number nobody else holds.
#pragma once

#include <memory>
#include <string>

#include "test_support/sound_server.h"

namespace zem::test {

class Process;

class XServer {
 public:
  XServer();  // starts the server and waits until it takes clients
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  // What a client needs to reach it.
  Environment env() const { return {{"DISPLAY", display_}}; }
  // Ends the server: its clients lose it at once.
  void stop();

 private:
  std::unique_ptr<Process> server_;
  std::string display_;
};

}  // namespace zem::test
