#include "sim/sim_authenticator.h"

#include <algorithm>

#include "webauthn/webauthn.h"

namespace zem::passkeys::sim {

namespace {

const char* uvName(UserVerification uv) {
  switch (uv) {
    case UserVerification::required:
      return "required";
    case UserVerification::discouraged:
      return "discouraged";
    default:
      return "preferred";
  }
}

const char* attestationName(AttestationKind kind) {
  switch (kind) {
    case AttestationKind::direct:
      return "direct";
    case AttestationKind::indirect:
      return "indirect";
    case AttestationKind::enterprise:
      return "enterprise";
    default:
      return "none";
  }
}

nlohmann::json idList(const std::vector<Bytes>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const Bytes& id : list) out.push_back(webauthn::base64url(id));
  return out;
}

nlohmann::json toJson(const RecordedRequest& r) {
  return {{"kind", r.kind},
          {"rpId", r.rpId},
          {"clientDataHash", webauthn::base64url(r.clientDataHash)},
          {"userId", webauthn::base64url(r.userHandle)},
          {"name", r.name},
          {"displayName", r.displayName ? nlohmann::json(*r.displayName) : nlohmann::json(nullptr)},
          {"allowed", idList(r.allowIds)},
          {"excluded", idList(r.excludeIds)},
          {"userVerification", uvName(r.userVerification)},
          {"attestation", attestationName(r.attestation)}};
}

Script scriptFrom(const nlohmann::json& j) {
  Script s;
  s.outcome = j.value("outcome", "credential") == "error" ? Script::Outcome::error : Script::Outcome::credential;
  s.code = j.value("code", std::int64_t{0});
  if (j.contains("message") && j["message"].is_string()) s.message = j["message"].get<std::string>();
  s.twice = j.value("twice", false);
  s.hold = j.value("hold", false);
  s.noUserHandle = j.value("noUserHandle", false);
  s.empty = j.value("empty", std::vector<std::string>{});
  return s;
}

bool emptied(const Script& script, const char* field) {
  return std::find(script.empty.begin(), script.empty.end(), field) != script.empty.end();
}

}  // namespace

nlohmann::json SimAuthenticator::control(const nlohmann::json& command) {
  const std::string cmd = command.at("cmd");
  std::vector<std::pair<Work, Script>> released;
  {
    std::lock_guard lock(mutex_);
    if (cmd == "missing") {
      missing_ =
          command.at("message").is_string() ? std::optional(command.at("message").get<std::string>()) : std::nullopt;
    } else if (cmd == "script") {
      script_ = scriptFrom(command.at("script"));
    } else if (cmd == "requests") {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& r : requests_) list.push_back(toJson(r));
      return list;
    } else if (cmd == "reset") {
      missing_.reset();
      script_ = {};
      requests_.clear();
    } else if (cmd == "pending") {
      return pending_.size();
    } else if (cmd == "answers") {
      return answers_;
    } else if (cmd == "release") {
      std::vector<size_t> order = command.at("order");
      for (size_t i : order) {
        if (i < pending_.size() && pending_[i].first) released.push_back(std::exchange(pending_[i], {}));
      }
      std::erase_if(pending_, [](const auto& p) { return !p.first; });
    } else {
      return {{"error", "unknown command " + cmd}};
    }
  }
  for (auto& [work, script] : released) queue_.async([work, script] { work(script); });
  return nullptr;
}

std::optional<std::string> SimAuthenticator::missing() {
  std::lock_guard lock(mutex_);
  return missing_;
}

void SimAuthenticator::start(RecordedRequest record, Work work) {
  Script script;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(record));
    script = script_;
    if (script.hold) {
      script.hold = false;
      pending_.emplace_back(std::move(work), script);
      return;
    }
  }
  queue_.async([work = std::move(work), script] { work(script); });
}

void SimAuthenticator::makeCredential(CredentialRequest request, std::function<void(Answer<NewCredential>)> done) {
  RecordedRequest record;
  record.kind = "create";
  record.rpId = request.rpId;
  record.clientDataHash = request.clientDataHash;
  record.userHandle = request.userHandle;
  record.name = request.name;
  record.displayName = request.displayName;
  record.excludeIds = request.excludeIds;
  record.userVerification = request.userVerification;
  record.attestation = request.attestation;
  start(std::move(record), [this, request = std::move(request), done = std::move(done)](const Script& script) {
    done(made(request, script));
    if (script.twice) done(AuthenticatorError{9, "A second answer."});
  });
}

void SimAuthenticator::getAssertion(AssertionRequest request, std::function<void(Answer<Assertion>)> done) {
  RecordedRequest record;
  record.kind = "get";
  record.rpId = request.rpId;
  record.clientDataHash = request.clientDataHash;
  record.allowIds = request.allowIds;
  record.userVerification = request.userVerification;
  start(std::move(record), [this, request = std::move(request), done = std::move(done)](const Script& script) {
    done(asserted(request, script));
    if (script.twice) done(AuthenticatorError{9, "A second answer."});
  });
}

Answer<NewCredential> SimAuthenticator::made(const CredentialRequest& request, const Script& script) {
  std::lock_guard lock(mutex_);
  ++answers_;
  if (script.outcome == Script::Outcome::error) return AuthenticatorError{script.code, script.message};
  if (hasCredential(keys_, request.rpId, request.excludeIds)) {
    return AuthenticatorError{kErrorMatchedExcludedCredential, "A passkey for this account already exists."};
  }
  const bool verified = request.userVerification != UserVerification::discouraged;
  auto made = sim::makeCredential(keys_, request.rpId, request.userHandle, verified);
  if (!made) return AuthenticatorError{kErrorFailed, std::nullopt};
  if (emptied(script, "credentialId")) made->credentialId.clear();
  if (emptied(script, "attestationObject")) made->attestationObject.clear();
  return *made;
}

Answer<Assertion> SimAuthenticator::asserted(const AssertionRequest& request, const Script& script) {
  std::lock_guard lock(mutex_);
  ++answers_;
  if (script.outcome == Script::Outcome::error) return AuthenticatorError{script.code, script.message};
  const bool verified = request.userVerification != UserVerification::discouraged;
  auto signed_ = sim::getAssertion(keys_, request.rpId, request.allowIds, request.clientDataHash, verified);
  if (!signed_) return AuthenticatorError{kErrorFailed, "No passkey for this site."};
  if (script.noUserHandle) signed_->userHandle.reset();
  if (emptied(script, "userHandle")) signed_->userHandle = Bytes{};
  if (emptied(script, "authenticatorData")) signed_->authenticatorData.clear();
  return *signed_;
}

}  // namespace zem::passkeys::sim
