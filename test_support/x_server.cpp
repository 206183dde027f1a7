#include "test_support/x_server.h"

#include <csignal>
#include <stdexcept>

#include "test_support/process.h"

namespace zem::test {

XServer::XServer() {
  Process::Options options;
  options.pipeStdin = false;
  // -displayfd: the server picks a free display and writes its number once
  // it is ready for clients.
  server_ = std::make_unique<Process>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, options);
  std::optional<std::string> number = server_->readLine(std::chrono::seconds(20));
  if (!number || number->empty()) throw std::runtime_error("Xvfb did not start: " + server_->err());
  display_ = ":" + *number;
}

XServer::~XServer() { stop(); }

void XServer::stop() {
  if (!server_) return;
  server_->signal(SIGTERM);
  server_->wait(std::chrono::seconds(10));
  server_.reset();
}

}  // namespace zem::test
