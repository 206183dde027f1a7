#include "webauthn/webauthn.h"

#include <cbor.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

namespace zem::passkeys::webauthn {

namespace {

void appendBigEndian(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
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

bool put(cbor_item_t* map, Cbor key, Cbor value) {
  return key && value && cbor_map_add(map, {.key = key.get(), .value = value.get()});
}

Bytes serialize(const cbor_item_t* item) {
  unsigned char* buffer = nullptr;
  size_t size = 0;
  size_t length = cbor_serialize_alloc(item, &buffer, &size);
  Bytes bytes(buffer, buffer + length);
  free(buffer);
  return bytes;
}

}  // namespace

Bytes sha256(const std::uint8_t* data, std::size_t size) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(data, size, digest.data());
  return digest;
}

Bytes sha256(std::string_view text) { return sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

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

Bytes authenticatorData(const std::string& rpId, std::uint8_t flags, std::uint32_t signCount,
                        const std::optional<AttestedCredential>& attested) {
  Bytes data = sha256(rpId);
  data.push_back(attested ? flags | kAttestedData : flags);
  appendBigEndian(data, signCount, 4);
  if (attested) {
    data.insert(data.end(), attested->aaguid.begin(), attested->aaguid.end());
    appendBigEndian(data, attested->credentialId.size(), 2);
    data.insert(data.end(), attested->credentialId.begin(), attested->credentialId.end());
    Bytes key = coseKey(attested->publicKey);
    data.insert(data.end(), key.begin(), key.end());
  }
  return data;
}

Bytes coseKey(const EcPoint& point) {
  Cbor map(cbor_new_definite_map(5));
  put(map.get(), cborInt(1), cborInt(2));   // kty: EC2
  put(map.get(), cborInt(3), cborInt(-7));  // alg: ES256
  put(map.get(), cborInt(-1), cborInt(1));  // crv: P-256
  put(map.get(), cborInt(-2), Cbor(cbor_build_bytestring(point.x.data(), point.x.size())));
  put(map.get(), cborInt(-3), Cbor(cbor_build_bytestring(point.y.data(), point.y.size())));
  return serialize(map.get());
}

Bytes noneAttestationObject(const Bytes& authenticatorData) {
  Cbor object(cbor_new_definite_map(3));
  put(object.get(), Cbor(cbor_build_string("fmt")), Cbor(cbor_build_string("none")));
  put(object.get(), Cbor(cbor_build_string("attStmt")), Cbor(cbor_new_definite_map(0)));
  put(object.get(), Cbor(cbor_build_string("authData")),
      Cbor(cbor_build_bytestring(authenticatorData.data(), authenticatorData.size())));
  return serialize(object.get());
}

std::optional<Bytes> derSignature(const Bytes& r, const Bytes& s) {
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(ECDSA_SIG_new(), ECDSA_SIG_free);
  BIGNUM* rn = BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr);
  BIGNUM* sn = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr);
  if (!signature || !rn || !sn || ECDSA_SIG_set0(signature.get(), rn, sn) != 1) {
    BN_free(rn);
    BN_free(sn);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  int length = i2d_ECDSA_SIG(signature.get(), &der);
  if (length <= 0) return std::nullopt;
  Bytes bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

}  // namespace zem::passkeys::webauthn
