#include "sim/authenticator.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "webauthn/webauthn.h"

namespace zem::passkeys::sim {

namespace {

// The public point of a P-256 key.
std::optional<webauthn::EcPoint> publicPoint(EVP_PKEY* key) {
  unsigned char point[65];
  size_t length = 0;
  if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) || length != 65 ||
      point[0] != 0x04) {
    return std::nullopt;
  }
  return webauthn::EcPoint{Bytes(point + 1, point + 33), Bytes(point + 33, point + 65)};
}

}  // namespace

std::optional<NewCredential> makeCredential(SoftwareKeys& keys, const std::string& rpId, const Bytes& userHandle,
                                            bool userVerified) {
  std::shared_ptr<void> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                            [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
  Bytes credentialId(16);
  if (!key || RAND_bytes(credentialId.data(), static_cast<int>(credentialId.size())) != 1) return std::nullopt;
  auto point = publicPoint(static_cast<EVP_PKEY*>(key.get()));
  if (!point) return std::nullopt;

  webauthn::AttestedCredential attested;
  attested.credentialId = credentialId;
  attested.publicKey = *point;
  Bytes authData = webauthn::authenticatorData(
      rpId, webauthn::kUserPresent | (userVerified ? webauthn::kUserVerified : 0), 0, attested);
  keys.credentials.push_back({credentialId, {rpId, userHandle, key, 0}});
  return NewCredential{credentialId, webauthn::noneAttestationObject(authData)};
}

bool hasCredential(const SoftwareKeys& keys, const std::string& rpId, const std::vector<Bytes>& ids) {
  return std::any_of(keys.credentials.begin(), keys.credentials.end(), [&](const auto& entry) {
    return entry.second.rpId == rpId && std::find(ids.begin(), ids.end(), entry.first) != ids.end();
  });
}

std::optional<Assertion> getAssertion(SoftwareKeys& keys, const std::string& rpId, const std::vector<Bytes>& allowed,
                                      const Bytes& clientDataHash, bool userVerified) {
  auto& list = keys.credentials;
  auto found = std::find_if(list.rbegin(), list.rend(), [&](const auto& entry) {
    return entry.second.rpId == rpId &&
           (allowed.empty() || std::find(allowed.begin(), allowed.end(), entry.first) != allowed.end());
  });
  if (found == list.rend()) return std::nullopt;
  StoredCredential& credential = found->second;

  Bytes authData = webauthn::authenticatorData(
      rpId, webauthn::kUserPresent | (userVerified ? webauthn::kUserVerified : 0), ++credential.signCount);
  Bytes signed_ = authData;
  signed_.insert(signed_.end(), clientDataHash.begin(), clientDataHash.end());

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t length = 0;
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(credential.key.get())) !=
          1 ||
      EVP_DigestSign(context.get(), nullptr, &length, signed_.data(), signed_.size()) != 1) {
    return std::nullopt;
  }
  Bytes signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, signed_.data(), signed_.size()) != 1)
    return std::nullopt;
  signature.resize(length);
  return Assertion{found->first, authData, signature, credential.userHandle};
}

}  // namespace zem::passkeys::sim
