#include "sim/sim_platform.h"

#include <algorithm>

namespace zem::passkeys::sim {

namespace {

struct SimProvider {
  std::string rpId;
};
struct SimClientData {
  Bytes challenge;
  std::string origin;
};
struct SimRequest {
  RecordedRequest record;
};
struct SimDescriptor {
  Bytes id;
};
struct SimWindow {
  int id;
};
struct SimController {
  std::shared_ptr<SimRequest> request;
  std::weak_ptr<ZMPasskeyDelegate> delegate, provider;
  size_t index = 0;  // of its record
};

template <typename T>
T& as(const Object& object) {
  return *static_cast<T*>(object.get());
}

std::vector<Bytes> ids(const std::vector<Object>& descriptors) {
  std::vector<Bytes> list;
  for (const Object& d : descriptors) list.push_back(as<SimDescriptor>(d).id);
  return list;
}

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

nlohmann::json idList(const std::optional<std::vector<Bytes>>& list) {
  if (!list) return nullptr;
  nlohmann::json out = nlohmann::json::array();
  for (const Bytes& id : *list) out.push_back(base64url(id));
  return out;
}

nlohmann::json toJson(const RecordedRequest& r) {
  nlohmann::json out = {{"kind", r.kind}, {"rpId", r.rpId}};
  out["challenge"] = r.challenge ? nlohmann::json(base64url(*r.challenge)) : nlohmann::json(nullptr);
  out["clientData"] =
      r.clientData ? nlohmann::json{{"challenge", base64url(r.clientData->first)}, {"origin", r.clientData->second}}
                   : nlohmann::json(nullptr);
  out["name"] = r.name;
  out["userId"] = base64url(r.userId);
  out["displayName"] = r.displayName ? nlohmann::json(*r.displayName) : nlohmann::json(nullptr);
  out["allowed"] = idList(r.allowed);
  out["excluded"] = idList(r.excluded);
  out["userVerification"] = r.userVerification ? nlohmann::json(uvName(*r.userVerification)) : nlohmann::json(nullptr);
  out["attestation"] = r.attestation ? nlohmann::json(attestationName(*r.attestation)) : nlohmann::json(nullptr);
  if (r.anchorAsked) out["anchor"] = r.anchor ? nlohmann::json(*r.anchor) : nlohmann::json(nullptr);
  return out;
}

Script scriptFrom(const nlohmann::json& j) {
  Script s;
  std::string outcome = j.value("outcome", "credential");
  s.outcome = outcome == "error"        ? Script::Outcome::error
              : outcome == "unexpected" ? Script::Outcome::unexpected
                                        : Script::Outcome::credential;
  s.code = j.value("code", std::int64_t{0});
  if (j.contains("message") && j["message"].is_string()) s.message = j["message"].get<std::string>();
  s.twice = j.value("twice", false);
  s.hold = j.value("hold", false);
  s.onJsThread = j.value("onJsThread", false);
  s.absent = j.value("absent", std::vector<std::string>{});
  s.empty = j.value("empty", std::vector<std::string>{});
  return s;
}

std::optional<Bytes>* field(Credential& c, const std::string& name) {
  if (name == "credentialID") return &c.credentialID;
  if (name == "rawClientDataJSON") return &c.rawClientDataJSON;
  if (name == "rawAuthenticatorData") return &c.rawAuthenticatorData;
  if (name == "signature") return &c.signature;
  if (name == "userID") return &c.userID;
  if (name == "rawAttestationObject") return &c.rawAttestationObject;
  return nullptr;
}

}  // namespace

nlohmann::json SimPlatform::control(const nlohmann::json& command) {
  const std::string cmd = command.at("cmd");
  std::lock_guard lock(mutex_);
  if (cmd == "version") {
    version_ = {command.at("major"), command.at("minor"), command.at("patch")};
  } else if (cmd == "script") {
    script_ = scriptFrom(command.at("script"));
  } else if (cmd == "requests") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : requests_) list.push_back(toJson(r));
    return list;
  } else if (cmd == "reset") {
    version_ = {15, 0, 0};
    script_ = {};
    requests_.clear();
    windows_.clear();
    views_.clear();
    keyWindow_.reset();
    mainWindow_.reset();
  } else if (cmd == "pending") {
    return pending_.size();
  } else if (cmd == "completions") {
    return completions_;
  } else if (cmd == "release") {
    std::vector<size_t> order = command.at("order");
    std::vector<Pending> released;
    for (size_t i : order) {
      if (i < pending_.size() && pending_[i].controller) released.push_back(std::exchange(pending_[i], {}));
    }
    std::erase_if(pending_, [](const Pending& p) { return !p.controller; });
    for (Pending& p : released) {
      post([this, p = std::move(p)] { complete(p.controller, p.script); });
    }
  } else if (cmd == "window") {
    int id = command.at("id");
    windows_[id] = std::make_shared<SimWindow>(SimWindow{id});
  } else if (cmd == "view") {
    views_[command.at("address").get<std::uint64_t>()] = command.at("window");
  } else if (cmd == "close") {
    int id = command.at("id");
    windows_.erase(id);
  } else if (cmd == "key" || cmd == "main") {
    auto& slot = cmd == "key" ? keyWindow_ : mainWindow_;
    slot = command.at("id").is_number() ? std::optional<int>(command.at("id").get<int>()) : std::nullopt;
  } else {
    return {{"error", "unknown command " + cmd}};
  }
  return nullptr;
}

SystemVersion SimPlatform::systemVersion() {
  std::lock_guard lock(mutex_);
  return version_;
}

Object SimPlatform::provider(std::string_view rpId) {
  return std::make_shared<SimProvider>(SimProvider{std::string(rpId)});
}

Object SimPlatform::clientData(const Bytes& challenge, std::string_view origin) {
  return std::make_shared<SimClientData>(SimClientData{challenge, std::string(origin)});
}

Object SimPlatform::assertionRequest(const Object& provider, const Bytes& challenge) {
  auto request = std::make_shared<SimRequest>();
  request->record.kind = "get";
  request->record.rpId = as<SimProvider>(provider).rpId;
  request->record.challenge = challenge;
  return request;
}

Object SimPlatform::assertionRequestWithClientData(const Object& provider, const Object& clientData) {
  auto request = std::make_shared<SimRequest>();
  request->record.kind = "get";
  request->record.rpId = as<SimProvider>(provider).rpId;
  auto& data = as<SimClientData>(clientData);
  request->record.clientData = std::pair(data.challenge, data.origin);
  return request;
}

Object SimPlatform::registrationRequest(const Object& provider, const Bytes& challenge, std::string_view name,
                                        const Bytes& userID) {
  auto request = std::make_shared<SimRequest>();
  request->record.kind = "create";
  request->record.rpId = as<SimProvider>(provider).rpId;
  request->record.challenge = challenge;
  request->record.name = name;
  request->record.userId = userID;
  return request;
}

Object SimPlatform::registrationRequestWithClientData(const Object& provider, const Object& clientData,
                                                      std::string_view name, const Bytes& userID) {
  auto request = std::make_shared<SimRequest>();
  request->record.kind = "create";
  request->record.rpId = as<SimProvider>(provider).rpId;
  auto& data = as<SimClientData>(clientData);
  request->record.clientData = std::pair(data.challenge, data.origin);
  request->record.name = name;
  request->record.userId = userID;
  return request;
}

Object SimPlatform::descriptor(const Bytes& credentialID) {
  return std::make_shared<SimDescriptor>(SimDescriptor{credentialID});
}

void SimPlatform::setAllowedCredentials(const Object& request, const std::vector<Object>& descriptors) {
  as<SimRequest>(request).record.allowed = ids(descriptors);
}

void SimPlatform::setExcludedCredentials(const Object& request, const std::vector<Object>& descriptors) {
  as<SimRequest>(request).record.excluded = ids(descriptors);
}

void SimPlatform::setUserVerificationPreference(const Object& request, UserVerification preference) {
  as<SimRequest>(request).record.userVerification = preference;
}

void SimPlatform::setAttestationPreference(const Object& request, AttestationKind kind) {
  as<SimRequest>(request).record.attestation = kind;
}

void SimPlatform::setDisplayName(const Object& request, std::string_view displayName) {
  as<SimRequest>(request).record.displayName = std::string(displayName);
}

Object SimPlatform::windowById(std::optional<int> id) {
  if (!id) return nullptr;
  auto found = windows_.find(*id);
  return found == windows_.end() ? nullptr : found->second;
}

Object SimPlatform::viewWindow(std::uint64_t viewAddress) {
  std::lock_guard lock(mutex_);
  auto view = views_.find(viewAddress);
  return view == views_.end() ? nullptr : windowById(view->second);
}

Object SimPlatform::keyWindow() {
  std::lock_guard lock(mutex_);
  return windowById(keyWindow_);
}

Object SimPlatform::mainWindow() {
  std::lock_guard lock(mutex_);
  return windowById(mainWindow_);
}

Object SimPlatform::controller(const Object& request) {
  auto controller = std::make_shared<SimController>();
  controller->request = std::static_pointer_cast<SimRequest>(request);
  return controller;
}

void SimPlatform::setDelegate(const Object& controller, std::weak_ptr<ZMPasskeyDelegate> delegate) {
  as<SimController>(controller).delegate = std::move(delegate);
}

void SimPlatform::setPresentationContextProvider(const Object& controller, std::weak_ptr<ZMPasskeyDelegate> provider) {
  as<SimController>(controller).provider = std::move(provider);
}

void SimPlatform::performRequests(const Object& controller) {
  Script script;
  {
    std::lock_guard lock(mutex_);
    auto& c = as<SimController>(controller);
    c.index = requests_.size();
    requests_.push_back(c.request->record);
    script = script_;
    if (script.hold) {
      script.hold = false;
      pending_.push_back({controller, script});
      return;
    }
  }
  if (script.onJsThread) {
    complete(controller, script);
  } else {
    post([this, controller, script] { complete(controller, script); });
  }
}

void SimPlatform::complete(const Object& controller, const Script& script) {
  auto& c = as<SimController>(controller);
  auto delegate = c.delegate.lock();
  auto provider = c.provider.lock();
  if (!delegate) return;
  Object anchor = provider ? presentationAnchor(*provider) : nullptr;
  std::optional<PlatformError> error;
  Credential credential;
  {
    std::lock_guard lock(mutex_);
    if (c.index < requests_.size()) {
      requests_[c.index].anchorAsked = true;
      if (anchor) requests_[c.index].anchor = as<SimWindow>(anchor).id;
    }
    credential = credentialFor(c.request->record, script, error);
    ++completions_;
  }
  if (error) {
    didCompleteWithError(delegate, *error);
  } else {
    didCompleteWithAuthorization(delegate, credential);
  }
  if (script.twice) didCompleteWithError(delegate, {9, "A second completion."});
}

Credential SimPlatform::credentialFor(const RecordedRequest& request, const Script& script,
                                      std::optional<PlatformError>& error) {
  Credential credential;
  if (script.outcome == Script::Outcome::error) {
    error = PlatformError{script.code, script.message};
    return credential;
  }
  if (script.outcome == Script::Outcome::unexpected) return credential;

  const bool verified = request.userVerification != UserVerification::discouraged;
  const Bytes& challenge = request.clientData ? request.clientData->first : *request.challenge;
  const std::string origin = request.clientData ? request.clientData->second : "https://" + request.rpId;
  if (request.kind == "create") {
    if (request.excluded && hasCredential(authenticator_, request.rpId, *request.excluded)) {
      error = PlatformError{1006, "A passkey for this account already exists."};
      return credential;
    }
    auto made = makeCredential(authenticator_, request.rpId, request.userId, verified);
    if (!made) {
      error = PlatformError{1004, std::nullopt};
      return credential;
    }
    credential.kind = Credential::Kind::platformRegistration;
    credential.credentialID = made->credentialId;
    credential.rawClientDataJSON = clientDataJSON("webauthn.create", challenge, origin);
    credential.rawAttestationObject = made->attestationObject;
  } else {
    Bytes clientData = clientDataJSON("webauthn.get", challenge, origin);
    auto signed_ = getAssertion(authenticator_, request.rpId, request.allowed.value_or(std::vector<Bytes>{}),
                                clientData, verified);
    if (!signed_) {
      error = PlatformError{1004, "No passkey for this site."};
      return credential;
    }
    credential.kind = Credential::Kind::platformAssertion;
    credential.credentialID = signed_->credentialId;
    credential.rawClientDataJSON = clientData;
    credential.rawAuthenticatorData = signed_->authenticatorData;
    credential.signature = signed_->signature;
    credential.userID = signed_->userHandle;
  }
  for (const auto& name : script.absent) {
    if (auto* f = field(credential, name)) f->reset();
  }
  for (const auto& name : script.empty) {
    if (auto* f = field(credential, name)) *f = Bytes{};
  }
  return credential;
}

void SimPlatform::post(std::function<void()> work) {
  std::lock_guard lock(queueMutex_);
  queue_.push_back(std::move(work));
  queueReady_.notify_one();
  if (!workerStarted_) {
    workerStarted_ = true;
    // Lives as long as the process, like the platform's own thread.
    std::thread([this] {
      for (;;) {
        std::function<void()> next;
        {
          std::unique_lock wait(queueMutex_);
          queueReady_.wait(wait, [this] { return !queue_.empty(); });
          next = std::move(queue_.front());
          queue_.pop_front();
        }
        next();
      }
    }).detach();
  }
}

}  // namespace zem::passkeys::sim
