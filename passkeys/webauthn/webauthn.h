// The bytes of WebAuthn that more than one side of the seam makes: client
// data JSON and its hash, authenticator data, the COSE form of an ES256
// public key, attestation objects of format "none" and DER signatures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace zem::passkeys::webauthn {

Bytes sha256(const std::uint8_t* data, std::size_t size);
inline Bytes sha256(const Bytes& bytes) { return sha256(bytes.data(), bytes.size()); }
Bytes sha256(std::string_view text);

std::string base64url(const Bytes& bytes);

// The client data JSON a browser sends for this ceremony ("webauthn.get"
// or "webauthn.create").
Bytes clientDataJSON(const char* type, const Bytes& challenge, const std::string& origin);

inline constexpr std::uint8_t kUserPresent = 0x01, kUserVerified = 0x04, kAttestedData = 0x40;

// A P-256 point: its two coordinates, 32 bytes each.
struct EcPoint {
  Bytes x, y;
};

struct AttestedCredential {
  std::array<std::uint8_t, 16> aaguid{};
  Bytes credentialId;
  EcPoint publicKey;
};

// rpIdHash, flags and signCount, then the attested credential data when
// there is one (the attested-data flag is set for it).
Bytes authenticatorData(const std::string& rpId, std::uint8_t flags, std::uint32_t signCount,
                        const std::optional<AttestedCredential>& attested = std::nullopt);

// The COSE_Key of an ES256 public key, in canonical CBOR.
Bytes coseKey(const EcPoint& point);

// {"fmt": "none", "attStmt": {}, "authData": ...} in canonical CBOR.
Bytes noneAttestationObject(const Bytes& authenticatorData);

// An ECDSA signature as DER (r and s, big-endian, any length up to 32).
std::optional<Bytes> derSignature(const Bytes& r, const Bytes& s);

}  // namespace zem::passkeys::webauthn
