// A software WebAuthn authenticator: ES256 key pairs, attestation objects
// of format "none", authenticator data and assertion signatures, as a
// platform authenticator makes them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace zem::passkeys::sim {

struct StoredCredential {
  std::string rpId;
  Bytes userHandle;
  std::shared_ptr<void> key;  // EVP_PKEY
  std::uint32_t signCount = 0;
};

// Credentials by ID, in the order they were made.
struct Authenticator {
  std::vector<std::pair<Bytes, StoredCredential>> credentials;
};

// The client data JSON a browser would send for this ceremony.
Bytes clientDataJSON(const char* type, const Bytes& challenge, const std::string& origin);

struct Registration {
  Bytes credentialId, attestationObject;
};
// A new ES256 credential for the relying party; nullopt when the key could
// not be made.
std::optional<Registration> makeCredential(Authenticator& authenticator, const std::string& rpId,
                                           const Bytes& userHandle, bool userVerified);

struct Assertion {
  Bytes credentialId, authenticatorData, signature, userHandle;
};
// Signs with the credential: `allowed` empty means any of the relying
// party's (the newest). nullopt when there is none.
std::optional<Assertion> getAssertion(Authenticator& authenticator, const std::string& rpId,
                                      const std::vector<Bytes>& allowed, const Bytes& clientDataJSON,
                                      bool userVerified);

bool hasCredential(const Authenticator& authenticator, const std::string& rpId, const std::vector<Bytes>& ids);

std::string base64url(const Bytes& bytes);

}  // namespace zem::passkeys::sim
