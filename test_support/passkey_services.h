// The passkeys' services for C++ tests and benchmarks
// (test_support/passkey_services.sh): a TPM simulator on loopback ports
// with a fresh state, and polkit's authority mocked on a private system
// bus.
#pragma once

#include <filesystem>
#include <string>

#include "test_support/sound_server.h"

namespace zem::test {

class PasskeyServices {
 public:
  PasskeyServices();   // started and ready
  ~PasskeyServices();  // stops both and removes their folder
  PasskeyServices(const PasskeyServices&) = delete;
  PasskeyServices& operator=(const PasskeyServices&) = delete;

  // ZEM_PASSKEYS_TCTI and DBUS_SYSTEM_BUS_ADDRESS.
  Environment env() const { return env_; }
  // A call to the mocked authority (SetVerification, Release, Held, Calls),
  // its arguments as JSON texts; its answer.
  std::string polkit(const std::string& method, const std::string& argument = "") const;

 private:
  std::filesystem::path directory_;
  Environment env_;
};

}  // namespace zem::test
