// A software WebAuthn authenticator: ES256 key pairs held in memory,
// attestation objects of format "none", authenticator data and assertion
// signatures, as a platform authenticator makes them.
#pragma once

#include <cstdint>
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
struct SoftwareKeys {
  std::vector<std::pair<Bytes, StoredCredential>> credentials;
};

// A new ES256 credential for the relying party; nullopt when the key could
// not be made.
std::optional<NewCredential> makeCredential(SoftwareKeys& keys, const std::string& rpId, const Bytes& userHandle,
                                            bool userVerified);

// Signs with the credential: `allowed` empty means any of the relying
// party's (the newest). nullopt when there is none.
std::optional<Assertion> getAssertion(SoftwareKeys& keys, const std::string& rpId, const std::vector<Bytes>& allowed,
                                      const Bytes& clientDataHash, bool userVerified);

bool hasCredential(const SoftwareKeys& keys, const std::string& rpId, const std::vector<Bytes>& ids);

}  // namespace zem::passkeys::sim
