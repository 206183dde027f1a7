// The platform authenticator of this system: credential keys made and
// used inside the TPM, each use allowed by the user through the desktop's
// polkit agent, and one record file per credential in the user's data
// folder.
//
// Threads: the seam's calls arrive on the JavaScript thread, which only
// reads the environment (the TCTI configuration in ZEM_PASSKEYS_TCTI, the
// system bus, the data folder) and hands the work on. Requests run on one
// queue, one after the other, so requests that overlap are served in turn;
// missing() asks the TPM and the bus on a second queue and waits for its
// answer, at most kProbeTimeout.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "common/serial_queue.h"
#include "platform.h"

namespace zem::passkeys::tpm {

// What a request needs to know of the environment, read where the seam's
// calls arrive.
struct Settings {
  std::string tcti;        // empty: the TCTI loader's default
  std::string busAddress;  // the system bus
  std::filesystem::path folder;
};
Settings currentSettings();

inline constexpr std::chrono::seconds kProbeTimeout{5};

// The steps of a request, each on the calling thread.
std::optional<std::string> missingFor(const Settings& settings);
Answer<NewCredential> registerCredential(const Settings& settings, const CredentialRequest& request);
Answer<Assertion> signAssertion(const Settings& settings, const AssertionRequest& request);

class TpmAuthenticator final : public Authenticator {
 public:
  TpmAuthenticator() : requests_("zem_passkeys"), probes_("zem_passkeys_pr") {}

  std::optional<std::string> missing() override;
  void makeCredential(CredentialRequest request, std::function<void(Answer<NewCredential>)> done) override;
  void getAssertion(AssertionRequest request, std::function<void(Answer<Assertion>)> done) override;

 private:
  SerialQueue requests_;
  SerialQueue probes_;
};

}  // namespace zem::passkeys::tpm
