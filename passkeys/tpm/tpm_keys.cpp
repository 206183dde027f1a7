#include "tpm/tpm_keys.h"

#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zem::passkeys::tpm {

namespace {

// Commands of a slow TPM (an ECC primary on a discrete chip) take well
// under a second; this only ends a TPM that stopped answering.
constexpr std::int32_t kTimeoutMs = 30000;

std::string decode(TSS2_RC rc) { return Tss2_RC_Decode(rc); }

template <typename T>
struct EsysFree {
  void operator()(T* p) const { Esys_Free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, EsysFree<T>>;

// One conversation with the TPM.
class Tpm {
 public:
  Tpm() = default;
  ~Tpm() {
    if (esys_) Esys_Finalize(&esys_);
    if (tcti_) Tss2_TctiLdr_Finalize(&tcti_);
  }
  Tpm(const Tpm&) = delete;
  Tpm& operator=(const Tpm&) = delete;

  TSS2_RC open(const std::string& tcti) {
    TSS2_RC rc = Tss2_TctiLdr_Initialize(tcti.empty() ? nullptr : tcti.c_str(), &tcti_);
    if (rc != TSS2_RC_SUCCESS) return rc;
    rc = Esys_Initialize(&esys_, tcti_, nullptr);
    if (rc == TSS2_RC_SUCCESS) Esys_SetTimeout(esys_, kTimeoutMs);
    return rc;
  }
  ESYS_CONTEXT* esys() const { return esys_; }

 private:
  TSS2_TCTI_CONTEXT* tcti_ = nullptr;
  ESYS_CONTEXT* esys_ = nullptr;
};

// Why the TPM could not be reached, as what is needed: "a TPM 2.0 (...)".
std::string unreachable(const std::string& tcti, TSS2_RC rc) {
  if (!tcti.empty()) return "a TPM 2.0 (none answers at " + tcti + ": " + decode(rc) + ")";
  if (access("/dev/tpmrm0", F_OK) == 0 && access("/dev/tpmrm0", R_OK | W_OK) != 0 && errno == EACCES) {
    return "a TPM 2.0 open to this user (this user may not use /dev/tpmrm0)";
  }
  if (access("/dev/tpmrm0", F_OK) != 0 && access("/dev/tpm0", F_OK) != 0) return "a TPM 2.0 (this system has none)";
  return "a TPM 2.0 that answers (" + decode(rc) + ")";
}

TpmFailure failure(const char* what, TSS2_RC rc) { return {std::string(what) + " (" + decode(rc) + ")."}; }

Bytes nameBytes(const TPM2B_NAME& name) { return Bytes(name.name, name.name + name.size); }

Bytes padded(const TPM2B_ECC_PARAMETER& parameter) {
  Bytes value(32, 0);
  size_t size = std::min<size_t>(parameter.size, 32);
  std::memcpy(value.data() + 32 - size, parameter.buffer, size);
  return value;
}

// The storage key a credential key is made or loaded under.
struct Parent {
  ESYS_TR handle = ESYS_TR_NONE;
  bool flush = false;  // a primary of ours (flushed), or a persistent key (only closed)
  std::uint32_t kind = kStoragePrimary;
  Bytes name;
};

class ParentHold {
 public:
  ParentHold(Tpm& tpm, Parent parent) : tpm_(tpm), parent_(std::move(parent)) {}
  ~ParentHold() {
    if (parent_.handle == ESYS_TR_NONE) return;
    if (parent_.flush) {
      Esys_FlushContext(tpm_.esys(), parent_.handle);
    } else {
      Esys_TR_Close(tpm_.esys(), &parent_.handle);
    }
  }
  ParentHold(const ParentHold&) = delete;
  ParentHold& operator=(const ParentHold&) = delete;
  const Parent& operator*() const { return parent_; }
  const Parent* operator->() const { return &parent_; }

 private:
  Tpm& tpm_;
  Parent parent_;
};

bool isStorageKey(const TPMT_PUBLIC& area) {
  const TPMA_OBJECT attributes = area.objectAttributes;
  return (attributes & TPMA_OBJECT_RESTRICTED) && (attributes & TPMA_OBJECT_DECRYPT) &&
         !(attributes & TPMA_OBJECT_SIGN_ENCRYPT);
}

bool persistentKeyPresent(Tpm& tpm) {
  TPMI_YES_NO more = TPM2_NO;
  TPMS_CAPABILITY_DATA* raw = nullptr;
  if (Esys_GetCapability(tpm.esys(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_HANDLES, kPersistentStorageKey,
                         1, &more, &raw) != TSS2_RC_SUCCESS) {
    return false;
  }
  Owned<TPMS_CAPABILITY_DATA> data(raw);
  const TPML_HANDLE& handles = data->data.handles;
  return handles.count > 0 && handles.handle[0] == kPersistentStorageKey;
}

// The persistent storage key, when the TPM holds one that is a storage key.
std::optional<Parent> persistentParent(Tpm& tpm) {
  if (!persistentKeyPresent(tpm)) return std::nullopt;
  Parent parent;
  parent.kind = kPersistentStorageKey;
  if (Esys_TR_FromTPMPublic(tpm.esys(), kPersistentStorageKey, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                            &parent.handle) != TSS2_RC_SUCCESS) {
    return std::nullopt;
  }
  TPM2B_PUBLIC* rawPublic = nullptr;
  TPM2B_NAME *rawName = nullptr, *rawQualified = nullptr;
  if (Esys_ReadPublic(tpm.esys(), parent.handle, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &rawPublic, &rawName,
                      &rawQualified) != TSS2_RC_SUCCESS) {
    Esys_TR_Close(tpm.esys(), &parent.handle);
    return std::nullopt;
  }
  Owned<TPM2B_PUBLIC> publicPart(rawPublic);
  Owned<TPM2B_NAME> name(rawName), qualified(rawQualified);
  if (!isStorageKey(publicPart->publicArea)) {
    Esys_TR_Close(tpm.esys(), &parent.handle);
    return std::nullopt;
  }
  parent.name = nameBytes(*name);
  return parent;
}

// The standard ECC P-256 storage key template, with empty unique fields of
// 32 bytes each, as other TPM software makes it.
TPM2B_PUBLIC storageTemplate() {
  TPM2B_PUBLIC in{};
  TPMT_PUBLIC& area = in.publicArea;
  area.type = TPM2_ALG_ECC;
  area.nameAlg = TPM2_ALG_SHA256;
  area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                          TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_NODA | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT;
  TPMS_ECC_PARMS& ecc = area.parameters.eccDetail;
  ecc.symmetric.algorithm = TPM2_ALG_AES;
  ecc.symmetric.keyBits.aes = 128;
  ecc.symmetric.mode.aes = TPM2_ALG_CFB;
  ecc.scheme.scheme = TPM2_ALG_NULL;
  ecc.curveID = TPM2_ECC_NIST_P256;
  ecc.kdf.scheme = TPM2_ALG_NULL;
  area.unique.ecc.x.size = 32;
  area.unique.ecc.y.size = 32;
  return in;
}

std::variant<Parent, TpmFailure> primaryParent(Tpm& tpm) {
  const TPM2B_SENSITIVE_CREATE sensitive{};
  const TPM2B_PUBLIC in = storageTemplate();
  const TPM2B_DATA outsideInfo{};
  const TPML_PCR_SELECTION pcrs{};
  Parent parent;
  parent.flush = true;
  TPM2B_PUBLIC* rawPublic = nullptr;
  TPM2B_CREATION_DATA* rawData = nullptr;
  TPM2B_DIGEST* rawHash = nullptr;
  TPMT_TK_CREATION* rawTicket = nullptr;
  TSS2_RC rc =
      Esys_CreatePrimary(tpm.esys(), ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &in,
                         &outsideInfo, &pcrs, &parent.handle, &rawPublic, &rawData, &rawHash, &rawTicket);
  Owned<TPM2B_PUBLIC> outPublic(rawPublic);
  Owned<TPM2B_CREATION_DATA> creationData(rawData);
  Owned<TPM2B_DIGEST> creationHash(rawHash);
  Owned<TPMT_TK_CREATION> ticket(rawTicket);
  if (rc != TSS2_RC_SUCCESS) return failure("The TPM did not make its storage key", rc);
  TPM2B_NAME* rawName = nullptr;
  rc = Esys_TR_GetName(tpm.esys(), parent.handle, &rawName);
  Owned<TPM2B_NAME> name(rawName);
  if (rc != TSS2_RC_SUCCESS) {
    Esys_FlushContext(tpm.esys(), parent.handle);
    return failure("The TPM did not name its storage key", rc);
  }
  parent.name = nameBytes(*name);
  return parent;
}

std::variant<Parent, TpmFailure> storageParent(Tpm& tpm, std::optional<std::uint32_t> kind) {
  if (!kind || *kind == kPersistentStorageKey) {
    if (auto parent = persistentParent(tpm)) return *parent;
    if (kind) return TpmFailure{"", true};
  }
  return primaryParent(tpm);
}

std::optional<TpmFailure> openTpm(Tpm& tpm, const std::string& tcti) {
  if (TSS2_RC rc = tpm.open(tcti); rc != TSS2_RC_SUCCESS) {
    return TpmFailure{"The TPM did not answer (" + decode(rc) + ")."};
  }
  return std::nullopt;
}

template <typename T>
bool unmarshal(const Bytes& bytes, T& out, TSS2_RC (*read)(const uint8_t*, size_t, size_t*, T*)) {
  size_t offset = 0;
  return !bytes.empty() && read(bytes.data(), bytes.size(), &offset, &out) == TSS2_RC_SUCCESS && offset == bytes.size();
}

template <typename T>
Bytes marshal(const T& value, TSS2_RC (*write)(const T*, uint8_t*, size_t, size_t*)) {
  Bytes bytes(sizeof(T) + 2);
  size_t offset = 0;
  if (write(&value, bytes.data(), bytes.size(), &offset) != TSS2_RC_SUCCESS) return {};
  bytes.resize(offset);
  return bytes;
}

bool isCredentialKey(const TPMT_PUBLIC& area) {
  const TPMA_OBJECT attributes = area.objectAttributes;
  return area.type == TPM2_ALG_ECC && area.parameters.eccDetail.curveID == TPM2_ECC_NIST_P256 &&
         area.parameters.eccDetail.scheme.scheme == TPM2_ALG_ECDSA && (attributes & TPMA_OBJECT_SIGN_ENCRYPT) &&
         !(attributes & (TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT)) && area.unique.ecc.x.size <= 32 &&
         area.unique.ecc.y.size <= 32;
}

}  // namespace

std::optional<std::string> probeTpm(const std::string& tcti) {
  Tpm tpm;
  if (TSS2_RC rc = tpm.open(tcti); rc != TSS2_RC_SUCCESS) return unreachable(tcti, rc);
  TPMI_YES_NO more = TPM2_NO;
  TPMS_CAPABILITY_DATA* raw = nullptr;
  TSS2_RC rc = Esys_GetCapability(tpm.esys(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_ECC_CURVES, 0,
                                  TPM2_MAX_ECC_CURVES, &more, &raw);
  if (rc != TSS2_RC_SUCCESS) return unreachable(tcti, rc);
  Owned<TPMS_CAPABILITY_DATA> data(raw);
  const TPML_ECC_CURVE& curves = data->data.eccCurves;
  for (UINT32 i = 0; i < curves.count; ++i) {
    if (curves.eccCurves[i] == TPM2_ECC_NIST_P256) return std::nullopt;
  }
  return "a TPM 2.0 that makes ECC P-256 keys";
}

std::variant<WrappedKey, TpmFailure> createKey(const std::string& tcti) {
  Tpm tpm;
  if (auto failed = openTpm(tpm, tcti)) return *failed;
  auto found = storageParent(tpm, std::nullopt);
  if (auto* failed = std::get_if<TpmFailure>(&found)) return *failed;
  ParentHold parent(tpm, std::get<Parent>(std::move(found)));

  TPM2B_PUBLIC in{};
  TPMT_PUBLIC& area = in.publicArea;
  area.type = TPM2_ALG_ECC;
  area.nameAlg = TPM2_ALG_SHA256;
  // Made inside the TPM, bound to it and to its parent: the private key
  // never leaves in the clear. No authorization value: what stands between
  // a caller and a signature is the user verification before it.
  area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                          TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_NODA | TPMA_OBJECT_SIGN_ENCRYPT;
  TPMS_ECC_PARMS& ecc = area.parameters.eccDetail;
  ecc.symmetric.algorithm = TPM2_ALG_NULL;
  ecc.scheme.scheme = TPM2_ALG_ECDSA;
  ecc.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  ecc.curveID = TPM2_ECC_NIST_P256;
  ecc.kdf.scheme = TPM2_ALG_NULL;
  const TPM2B_SENSITIVE_CREATE sensitive{};
  const TPM2B_DATA outsideInfo{};
  const TPML_PCR_SELECTION pcrs{};
  TPM2B_PRIVATE* rawPrivate = nullptr;
  TPM2B_PUBLIC* rawPublic = nullptr;
  TPM2B_CREATION_DATA* rawData = nullptr;
  TPM2B_DIGEST* rawHash = nullptr;
  TPMT_TK_CREATION* rawTicket = nullptr;
  TSS2_RC rc = Esys_Create(tpm.esys(), parent->handle, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &in,
                           &outsideInfo, &pcrs, &rawPrivate, &rawPublic, &rawData, &rawHash, &rawTicket);
  Owned<TPM2B_PRIVATE> outPrivate(rawPrivate);
  Owned<TPM2B_PUBLIC> outPublic(rawPublic);
  Owned<TPM2B_CREATION_DATA> creationData(rawData);
  Owned<TPM2B_DIGEST> creationHash(rawHash);
  Owned<TPMT_TK_CREATION> ticket(rawTicket);
  if (rc != TSS2_RC_SUCCESS) return failure("The TPM did not make the key", rc);
  WrappedKey key;
  key.parent = parent->kind;
  key.parentName = parent->name;
  key.publicArea = marshal(*outPublic, Tss2_MU_TPM2B_PUBLIC_Marshal);
  key.privateArea = marshal(*outPrivate, Tss2_MU_TPM2B_PRIVATE_Marshal);
  if (key.publicArea.empty() || key.privateArea.empty() || !isCredentialKey(outPublic->publicArea)) {
    return TpmFailure{"The TPM made a key of another kind."};
  }
  return key;
}

std::optional<webauthn::EcPoint> publicPoint(const Bytes& publicArea) {
  TPM2B_PUBLIC in{};
  if (!unmarshal(publicArea, in, Tss2_MU_TPM2B_PUBLIC_Unmarshal) || !isCredentialKey(in.publicArea)) {
    return std::nullopt;
  }
  return webauthn::EcPoint{padded(in.publicArea.unique.ecc.x), padded(in.publicArea.unique.ecc.y)};
}

std::variant<Signature, TpmFailure> sign(const std::string& tcti, const WrappedKey& key, const Bytes& digest) {
  TPM2B_PUBLIC publicPart{};
  TPM2B_PRIVATE privatePart{};
  if (!unmarshal(key.publicArea, publicPart, Tss2_MU_TPM2B_PUBLIC_Unmarshal) ||
      !unmarshal(key.privateArea, privatePart, Tss2_MU_TPM2B_PRIVATE_Unmarshal) ||
      !isCredentialKey(publicPart.publicArea) || digest.size() != 32) {
    return TpmFailure{"The key's record does not hold a passkey of this TPM."};
  }
  Tpm tpm;
  if (auto failed = openTpm(tpm, tcti)) return *failed;
  auto found = storageParent(tpm, key.parent);
  if (auto* failed = std::get_if<TpmFailure>(&found)) return *failed;
  ParentHold parent(tpm, std::get<Parent>(std::move(found)));
  // Another TPM, or this one cleared since: its storage key is not the one
  // the key was made under, and the key would not load.
  if (parent->name != key.parentName) return TpmFailure{"", true};

  ESYS_TR loaded = ESYS_TR_NONE;
  TSS2_RC rc = Esys_Load(tpm.esys(), parent->handle, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &privatePart,
                         &publicPart, &loaded);
  if (rc != TSS2_RC_SUCCESS) {
    // The TPM's own checks of the wrapped key (its integrity, its sizes)
    // failed: not made here.
    if ((rc & 0xFFFF0000) == 0 && (rc & TPM2_RC_FMT1)) return TpmFailure{"", true};
    return failure("The TPM did not load the key", rc);
  }
  TPM2B_DIGEST in{};
  in.size = 32;
  std::memcpy(in.buffer, digest.data(), 32);
  TPMT_SIG_SCHEME scheme{};
  scheme.scheme = TPM2_ALG_ECDSA;
  scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  TPMT_TK_HASHCHECK validation{};
  validation.tag = TPM2_ST_HASHCHECK;
  validation.hierarchy = TPM2_RH_NULL;
  TPMT_SIGNATURE* rawSignature = nullptr;
  rc = Esys_Sign(tpm.esys(), loaded, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &in, &scheme, &validation,
                 &rawSignature);
  Owned<TPMT_SIGNATURE> signature(rawSignature);
  Esys_FlushContext(tpm.esys(), loaded);
  if (rc != TSS2_RC_SUCCESS) return failure("The TPM did not sign", rc);
  const TPMS_SIGNATURE_ECC& ecdsa = signature->signature.ecdsa;
  return Signature{Bytes(ecdsa.signatureR.buffer, ecdsa.signatureR.buffer + ecdsa.signatureR.size),
                   Bytes(ecdsa.signatureS.buffer, ecdsa.signatureS.buffer + ecdsa.signatureS.size)};
}

}  // namespace zem::passkeys::tpm
