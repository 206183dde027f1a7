#include "tpm/tpm_authenticator.h"

#include <gio/gio.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>

#include "tpm/credential_records.h"
#include "tpm/tpm_keys.h"
#include "tpm/user_verification.h"
#include "webauthn/webauthn.h"

namespace zem::passkeys::tpm {

namespace {

AuthenticatorError failed(std::string message) { return {kErrorFailed, std::move(message)}; }

// The flags the user earned, or the error that ends the request.
std::variant<std::uint8_t, AuthenticatorError> verify(const Settings& settings, const std::string& rpId,
                                                      UserVerification preference) {
  Verification verification = verifyUser(settings.busAddress, rpId);
  switch (verification.verdict) {
    case Verdict::verified:
      return std::uint8_t(webauthn::kUserPresent | webauthn::kUserVerified);
    case Verdict::granted:
      // Nobody was asked: no presence, no verification.
      if (preference == UserVerification::required) {
        return failed("The user was not verified: polkit allowed it without asking.");
      }
      return std::uint8_t(0);
    case Verdict::dismissed:
      return AuthenticatorError{kErrorCanceled, "The user dismissed the authentication dialog."};
    case Verdict::refused:
      return failed("The user could not be verified.");
    case Verdict::noAgent:
      return failed("No polkit authentication agent could ask the user.");
    case Verdict::failed:
      break;
  }
  return failed("User verification through polkit failed: " + verification.detail);
}

AuthenticatorError tpmError(const TpmFailure& failure) {
  if (failure.otherTpm) return failed("This passkey was made by another TPM, or this TPM has been cleared since.");
  return failed(failure.message);
}

// The records in the folder; nothing (with the error) when it cannot be
// used.
std::variant<RecordFolder::Listing, AuthenticatorError> records(const Settings& settings, bool create,
                                                                std::optional<RecordFolder>& folder) {
  auto opened = RecordFolder::open(settings.folder, create);
  if (auto* error = std::get_if<std::string>(&opened)) {
    return failed("The passkey folder " + settings.folder.string() + " cannot be used: " + *error + ".");
  }
  folder = std::move(std::get<std::optional<RecordFolder>>(opened));
  if (!folder) return RecordFolder::Listing{};
  return folder->readAll();
}

// Cut to at most `size` bytes, on a character's boundary.
std::string cut(std::string text, std::size_t size) {
  if (text.size() <= size) return text;
  std::size_t end = size;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool listed(const std::vector<Bytes>& ids, const Bytes& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

Settings currentSettings() {
  Settings settings;
  if (const char* tcti = std::getenv("ZEM_PASSKEYS_TCTI")) settings.tcti = tcti;
  // The system bus's address as GDBus finds it: DBUS_SYSTEM_BUS_ADDRESS,
  // else the standard socket.
  if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)) {
    settings.busAddress = address;
    g_free(address);
  }
  settings.folder = recordFolderPath();
  return settings;
}

std::optional<std::string> missingFor(const Settings& settings) {
  std::vector<std::string> needs;
  if (auto tpm = probeTpm(settings.tcti)) needs.push_back(*tpm);
  if (!authorityPresent(settings.busAddress)) needs.push_back("the polkit authority on the system bus");
  if (needs.empty()) return std::nullopt;
  std::string message = "Passkeys need " + needs[0];
  for (std::size_t i = 1; i < needs.size(); ++i) message += " and " + needs[i];
  return message + ".";
}

Answer<NewCredential> registerCredential(const Settings& settings, const CredentialRequest& request) {
  if (request.rpId.size() > kMaxRpIdSize) return failed("The relying party's id is longer than a domain name.");
  if (request.userHandle.size() > kMaxUserHandleSize) return failed("The user handle is longer than 64 bytes.");
  std::optional<RecordFolder> folder;
  auto listing = records(settings, true, folder);
  if (auto* error = std::get_if<AuthenticatorError>(&listing)) return *error;
  for (const CredentialRecord& record : std::get<RecordFolder::Listing>(listing).records) {
    if (record.rpId == request.rpId && listed(request.excludeIds, record.credentialId)) {
      return AuthenticatorError{kErrorMatchedExcludedCredential, "A passkey for this account already exists."};
    }
  }

  auto flags = verify(settings, request.rpId, request.userVerification);
  if (auto* error = std::get_if<AuthenticatorError>(&flags)) return *error;

  auto made = createKey(settings.tcti);
  if (auto* failure = std::get_if<TpmFailure>(&made)) return tpmError(*failure);
  CredentialRecord record;
  record.credentialId = Bytes(kCredentialIdSize);
  record.rpId = request.rpId;
  record.userHandle = request.userHandle;
  record.name = cut(request.name, kMaxNameSize);
  record.created = now();
  record.key = std::get<WrappedKey>(std::move(made));
  if (request.displayName) record.displayName = cut(*request.displayName, kMaxNameSize);
  if (getrandom(record.credentialId.data(), record.credentialId.size(), 0) !=
      static_cast<ssize_t>(record.credentialId.size())) {
    return failed("No random credential id could be made.");
  }
  auto point = publicPoint(record.key.publicArea);
  if (!point) return failed("The TPM made a key of another kind.");
  if (auto error = folder->write(record)) return failed("The passkey's record was not written: " + *error + ".");

  // Attestation "none" whatever was asked: see docs/zem_passkeys.md.
  webauthn::AttestedCredential attested;
  attested.credentialId = record.credentialId;
  attested.publicKey = *point;
  Bytes authData = webauthn::authenticatorData(request.rpId, std::get<std::uint8_t>(flags), 0, attested);
  return NewCredential{record.credentialId, webauthn::noneAttestationObject(authData)};
}

Answer<Assertion> signAssertion(const Settings& settings, const AssertionRequest& request) {
  std::optional<RecordFolder> folder;
  auto listing = records(settings, false, folder);
  if (auto* error = std::get_if<AuthenticatorError>(&listing)) return *error;
  auto& found = std::get<RecordFolder::Listing>(listing);

  // The newest of the relying party's credentials that the request allows.
  const CredentialRecord* chosen = nullptr;
  for (const CredentialRecord& record : found.records) {
    if (record.rpId != request.rpId || (!request.allowIds.empty() && !listed(request.allowIds, record.credentialId)))
      continue;
    if (!chosen || std::tie(record.created, record.credentialId) > std::tie(chosen->created, chosen->credentialId)) {
      chosen = &record;
    }
  }
  if (!chosen) {
    for (const Bytes& id : request.allowIds) {
      if (std::find(found.damaged.begin(), found.damaged.end(), recordFileName(id)) != found.damaged.end()) {
        return failed("The record of this passkey is damaged.");
      }
    }
    return failed("No passkey for this site.");
  }

  auto flags = verify(settings, request.rpId, request.userVerification);
  if (auto* error = std::get_if<AuthenticatorError>(&flags)) return *error;

  Bytes authData = webauthn::authenticatorData(request.rpId, std::get<std::uint8_t>(flags), 0);
  Bytes signedData = authData;
  signedData.insert(signedData.end(), request.clientDataHash.begin(), request.clientDataHash.end());
  auto signature = sign(settings.tcti, chosen->key, webauthn::sha256(signedData));
  if (auto* failure = std::get_if<TpmFailure>(&signature)) return tpmError(*failure);
  const auto& [r, s] = std::get<Signature>(signature);
  auto der = webauthn::derSignature(r, s);
  if (!der) return failed("The TPM's signature could not be encoded.");
  return Assertion{chosen->credentialId, authData, *der, chosen->userHandle};
}

std::optional<std::string> TpmAuthenticator::missing() {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  probes_.async([answer, settings = currentSettings()] { answer->set_value(missingFor(settings)); });
  if (future.wait_for(kProbeTimeout) != std::future_status::ready) {
    return "Passkeys need a TPM 2.0 and the polkit authority to answer, and they did not within 5 seconds.";
  }
  return future.get();
}

void TpmAuthenticator::makeCredential(CredentialRequest request, std::function<void(Answer<NewCredential>)> done) {
  requests_.async([settings = currentSettings(), request = std::move(request), done = std::move(done)] {
    done(registerCredential(settings, request));
  });
}

void TpmAuthenticator::getAssertion(AssertionRequest request, std::function<void(Answer<Assertion>)> done) {
  requests_.async([settings = currentSettings(), request = std::move(request), done = std::move(done)] {
    done(signAssertion(settings, request));
  });
}

}  // namespace zem::passkeys::tpm
