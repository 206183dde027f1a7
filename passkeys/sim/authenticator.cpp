#include "sim/authenticator.h"

#include <cbor.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zem::passkeys::sim {

namespace {

constexpr std::uint8_t kUserPresent = 0x01, kUserVerified = 0x04, kAttestedData = 0x40;

Bytes sha256(const void* data, size_t size) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(static_cast<const unsigned char*>(data), size, digest.data());
  return digest;
}

void appendBigEndian(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// rpIdHash, flags, signCount.
Bytes authenticatorDataHead(const std::string& rpId, std::uint8_t flags, std::uint32_t signCount) {
  Bytes data = sha256(rpId.data(), rpId.size());
  data.push_back(flags);
  appendBigEndian(data, signCount, 4);
  return data;
}

struct CborFree {
  void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};
using Cbor = std::unique_ptr<cbor_item_t, CborFree>;

// The small integers of a COSE key, in their shortest encoding (WebAuthn
// asks for canonical CBOR).
Cbor cborInt(std::int8_t value) {
  return Cbor(value >= 0 ? cbor_build_uint8(static_cast<std::uint8_t>(value))
                         : cbor_build_negint8(static_cast<std::uint8_t>(-1 - value)));
}

bool put(cbor_item_t* map, Cbor key, Cbor value) { return cbor_map_add(map, {.key = key.get(), .value = value.get()}); }

Bytes serialize(const cbor_item_t* item) {
  unsigned char* buffer = nullptr;
  size_t size = 0;
  size_t length = cbor_serialize_alloc(item, &buffer, &size);
  Bytes bytes(buffer, buffer + length);
  free(buffer);
  return bytes;
}

// The COSE_Key of an EC2 P-256 public key for ES256.
std::optional<Bytes> coseKey(EVP_PKEY* key) {
  unsigned char point[65];
  size_t length = 0;
  if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) || length != 65 ||
      point[0] != 0x04) {
    return std::nullopt;
  }
  Cbor map(cbor_new_definite_map(5));
  bool ok = put(map.get(), cborInt(1), cborInt(2)) &&   // kty: EC2
            put(map.get(), cborInt(3), cborInt(-7)) &&  // alg: ES256
            put(map.get(), cborInt(-1), cborInt(1)) &&  // crv: P-256
            put(map.get(), cborInt(-2), Cbor(cbor_build_bytestring(point + 1, 32))) &&
            put(map.get(), cborInt(-3), Cbor(cbor_build_bytestring(point + 33, 32)));
  if (!ok) return std::nullopt;
  return serialize(map.get());
}

}  // namespace

std::string base64url(const Bytes& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) text += alphabet[(n >> s) & 63];
  }
  if (size_t rest = bytes.size() - i; rest) {
    std::uint32_t n = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text += alphabet[(n >> 18) & 63];
    text += alphabet[(n >> 12) & 63];
    if (rest == 2) text += alphabet[(n >> 6) & 63];
  }
  return text;
}

Bytes clientDataJSON(const char* type, const Bytes& challenge, const std::string& origin) {
  nlohmann::ordered_json json = {
      {"type", type}, {"challenge", base64url(challenge)}, {"origin", origin}, {"crossOrigin", false}};
  std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return Bytes(text.begin(), text.end());
}

std::optional<Registration> makeCredential(Authenticator& authenticator, const std::string& rpId,
                                           const Bytes& userHandle, bool userVerified) {
  std::shared_ptr<void> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                            [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
  Bytes credentialId(16);
  if (!key || RAND_bytes(credentialId.data(), static_cast<int>(credentialId.size())) != 1) return std::nullopt;
  auto publicKey = coseKey(static_cast<EVP_PKEY*>(key.get()));
  if (!publicKey) return std::nullopt;

  Bytes authData = authenticatorDataHead(rpId, kUserPresent | (userVerified ? kUserVerified : 0) | kAttestedData, 0);
  authData.insert(authData.end(), 16, 0);  // AAGUID
  appendBigEndian(authData, credentialId.size(), 2);
  authData.insert(authData.end(), credentialId.begin(), credentialId.end());
  authData.insert(authData.end(), publicKey->begin(), publicKey->end());

  Cbor object(cbor_new_definite_map(3));
  bool ok = put(object.get(), Cbor(cbor_build_string("fmt")), Cbor(cbor_build_string("none"))) &&
            put(object.get(), Cbor(cbor_build_string("attStmt")), Cbor(cbor_new_definite_map(0))) &&
            put(object.get(), Cbor(cbor_build_string("authData")),
                Cbor(cbor_build_bytestring(authData.data(), authData.size())));
  if (!ok) return std::nullopt;

  authenticator.credentials.push_back({credentialId, {rpId, userHandle, key, 0}});
  return Registration{credentialId, serialize(object.get())};
}

bool hasCredential(const Authenticator& authenticator, const std::string& rpId, const std::vector<Bytes>& ids) {
  return std::any_of(authenticator.credentials.begin(), authenticator.credentials.end(), [&](const auto& entry) {
    return entry.second.rpId == rpId && std::find(ids.begin(), ids.end(), entry.first) != ids.end();
  });
}

std::optional<Assertion> getAssertion(Authenticator& authenticator, const std::string& rpId,
                                      const std::vector<Bytes>& allowed, const Bytes& clientData, bool userVerified) {
  auto& list = authenticator.credentials;
  auto found = std::find_if(list.rbegin(), list.rend(), [&](const auto& entry) {
    return entry.second.rpId == rpId &&
           (allowed.empty() || std::find(allowed.begin(), allowed.end(), entry.first) != allowed.end());
  });
  if (found == list.rend()) return std::nullopt;
  StoredCredential& credential = found->second;

  Bytes authData =
      authenticatorDataHead(rpId, kUserPresent | (userVerified ? kUserVerified : 0), ++credential.signCount);
  Bytes signed_ = authData;
  Bytes clientHash = sha256(clientData.data(), clientData.size());
  signed_.insert(signed_.end(), clientHash.begin(), clientHash.end());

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
