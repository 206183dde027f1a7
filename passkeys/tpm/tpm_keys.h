// The credential keys in the TPM (tpm2-tss ESAPI): an ECC P-256 signing
// key made under the storage key, kept outside as the TPM's wrapped private
// part and its public part, loaded again to sign a digest with ECDSA.
//
// Each call opens the TPM through the TCTI loader (`tcti`: a configuration
// such as "swtpm:host=127.0.0.1,port=2321", or empty for the loader's
// default: the access broker, then /dev/tpmrm0) and closes it before it
// returns, so a TPM that restarts is found again by the next call. Calls
// block; they run on the authenticator's threads, never on the JavaScript
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform.h"
#include "webauthn/webauthn.h"

namespace zem::passkeys::tpm {

// The storage key the credential keys live under: the persistent one at
// this handle when the TPM holds one, else the primary made from the
// standard ECC storage template (the same key every time, until the TPM is
// cleared).
inline constexpr std::uint32_t kPersistentStorageKey = 0x81000001;
inline constexpr std::uint32_t kStoragePrimary = 0;

struct WrappedKey {
  std::uint32_t parent = kStoragePrimary;  // kPersistentStorageKey or kStoragePrimary
  Bytes parentName;                        // the storage key's TPM name, to know its TPM again
  Bytes publicArea, privateArea;           // the TPM's public and private parts, marshalled
};

struct TpmFailure {
  std::string message;
  bool otherTpm = false;  // the key was not made by this TPM (or it was cleared since)
};

// What passkeys need of the TPM and it lacks ("a TPM 2.0 (...)"), or
// nothing.
std::optional<std::string> probeTpm(const std::string& tcti);

std::variant<WrappedKey, TpmFailure> createKey(const std::string& tcti);

// The public point of a wrapped key's public part; nothing unless it is a
// P-256 ECDSA signing key.
std::optional<webauthn::EcPoint> publicPoint(const Bytes& publicArea);

struct Signature {
  Bytes r, s;
};
// Signs a SHA-256 digest with the wrapped key, in the TPM.
std::variant<Signature, TpmFailure> sign(const std::string& tcti, const WrappedKey& key, const Bytes& digest);

}  // namespace zem::passkeys::tpm
