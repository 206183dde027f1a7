// The platform as zem_passkeys sees it: an authenticator in WebAuthn's
// terms. It makes a credential for a relying party or gets an assertion
// from one it holds, each over the hash of client data the logic built.
// addon.cpp wires the TPM authenticator (tpm/); the test addon wires the
// simulated one (sim/).
//
// Threading: missing(), makeCredential() and getAssertion() are called on
// the JavaScript thread, inside request(), and return at once. Each
// request's `done` is called once, later, from a thread of the
// authenticator's own (never inside the call that started it), with a
// credential or an error. The authenticator may read the environment in
// these calls: it is the only thread that changes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zem::passkeys {

using Bytes = std::vector<std::uint8_t>;

enum class UserVerification { required, preferred, discouraged };
enum class AttestationKind { none, direct, indirect, enterprise };

// Make a credential (registration).
struct CredentialRequest {
  std::string rpId;
  Bytes clientDataHash;  // SHA-256 of the client data JSON
  Bytes userHandle;
  std::string name;
  std::optional<std::string> displayName;
  UserVerification userVerification = UserVerification::preferred;
  AttestationKind attestation = AttestationKind::none;
  std::vector<Bytes> excludeIds;
};

// Get an assertion. An empty allow list means any of the relying party's
// credentials (a discoverable one).
struct AssertionRequest {
  std::string rpId;
  Bytes clientDataHash;
  std::vector<Bytes> allowIds;
  UserVerification userVerification = UserVerification::preferred;
};

struct NewCredential {
  Bytes credentialId, attestationObject;
};

struct Assertion {
  Bytes credentialId, authenticatorData, signature;
  std::optional<Bytes> userHandle;
};

// The authorization error codes the host knows.
enum ErrorCode : std::int64_t {
  kErrorUnknown = 1000,
  kErrorCanceled = 1001,
  kErrorFailed = 1004,
  kErrorMatchedExcludedCredential = 1006,
};

struct AuthenticatorError {
  std::int64_t code = kErrorUnknown;
  std::optional<std::string> message;  // none: the error has no description
};

template <typename T>
using Answer = std::variant<T, AuthenticatorError>;

class Authenticator {
 public:
  virtual ~Authenticator() = default;

  // What keeps passkeys from working here, in a sentence for the host
  // ("Passkeys need ..."); nothing when they can be used.
  virtual std::optional<std::string> missing() = 0;
  virtual void makeCredential(CredentialRequest request, std::function<void(Answer<NewCredential>)> done) = 0;
  virtual void getAssertion(AssertionRequest request, std::function<void(Answer<Assertion>)> done) = 0;
};

// The authenticator of this addon (defined by the addon's entry file).
Authenticator& passkeyAuthenticator();

}  // namespace zem::passkeys
