// A simulated authenticator with a real software authenticator behind it.
// The test scripts what is missing on the system and how requests are
// answered (a credential or an error; once or twice; at once on the
// authenticator's thread, or held until released) and reads back what each
// request asked for. Used by the test addon only.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "common/serial_queue.h"
#include "platform.h"
#include "sim/authenticator.h"

namespace zem::passkeys::sim {

struct Script {
  enum class Outcome { credential, error };
  Outcome outcome = Outcome::credential;
  std::int64_t code = 0;
  std::optional<std::string> message;  // none: an error without a description
  bool twice = false;                  // a second answer follows the first
  bool hold = false;                   // waits for release()
  bool noUserHandle = false;           // an assertion without a user handle
  std::vector<std::string> empty;      // answer fields of zero bytes
};

// What a request asked for, as the authenticator saw it.
struct RecordedRequest {
  std::string kind;  // "get" or "create"
  std::string rpId;
  Bytes clientDataHash;
  Bytes userHandle;
  std::string name;
  std::optional<std::string> displayName;
  std::vector<Bytes> allowIds, excludeIds;
  UserVerification userVerification = UserVerification::preferred;
  AttestationKind attestation = AttestationKind::none;
};

class SimAuthenticator final : public Authenticator {
 public:
  SimAuthenticator() : queue_("zem_passkeys_sim") {}
  // Test commands, given and answered as JSON (see sim_addon.cpp).
  nlohmann::json control(const nlohmann::json& command);

  std::optional<std::string> missing() override;
  void makeCredential(CredentialRequest request, std::function<void(Answer<NewCredential>)> done) override;
  void getAssertion(AssertionRequest request, std::function<void(Answer<Assertion>)> done) override;

 private:
  // The request's work, run on the queue when its answer is due.
  using Work = std::function<void(const Script&)>;
  void start(RecordedRequest record, Work work);
  Answer<NewCredential> made(const CredentialRequest& request, const Script& script);
  Answer<Assertion> asserted(const AssertionRequest& request, const Script& script);

  std::mutex mutex_;
  std::optional<std::string> missing_;
  Script script_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::pair<Work, Script>> pending_;
  SoftwareKeys keys_;
  std::uint64_t answers_ = 0;
  // The authenticator's own thread for answers.
  SerialQueue queue_;
};

}  // namespace zem::passkeys::sim
