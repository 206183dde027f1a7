// A simulated platform with a real software authenticator behind it. The
// test scripts how requests complete (a credential, an error, a credential
// of another class; once or twice; on the JavaScript thread, on the
// platform's own thread, or held until released) and reads back what each
// request asked for. Used by the test addon only.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform.h"
#include "sim/authenticator.h"

namespace zem::passkeys::sim {

struct Script {
  enum class Outcome { credential, error, unexpected };
  Outcome outcome = Outcome::credential;
  std::int64_t code = 0;
  std::optional<std::string> message;  // none: an error without a description
  bool twice = false;                  // a second completion follows the first
  bool hold = false;                   // waits for release()
  bool onJsThread = false;             // completes inside performRequests
  std::vector<std::string> absent;     // credential fields the platform leaves out
  std::vector<std::string> empty;      // credential fields of zero bytes
};

// What a request asked for, as the platform saw it.
struct RecordedRequest {
  std::string kind;  // "get" or "create"
  std::string rpId;
  std::optional<Bytes> challenge;                           // made from the challenge alone
  std::optional<std::pair<Bytes, std::string>> clientData;  // or from client data: challenge, origin
  std::string name;
  Bytes userId;
  std::optional<std::string> displayName;
  std::optional<std::vector<Bytes>> allowed, excluded;
  std::optional<UserVerification> userVerification;
  std::optional<AttestationKind> attestation;
  std::optional<int> anchor;  // the window the sheet was given, at completion
  bool anchorAsked = false;
};

class SimPlatform final : public Platform {
 public:
  // Test commands, given and answered as JSON (see sim_addon.cpp).
  nlohmann::json control(const nlohmann::json& command);

  SystemVersion systemVersion() override;
  Object provider(std::string_view rpId) override;
  Object clientData(const Bytes& challenge, std::string_view origin) override;
  Object assertionRequest(const Object& provider, const Bytes& challenge) override;
  Object assertionRequestWithClientData(const Object& provider, const Object& clientData) override;
  Object registrationRequest(const Object& provider, const Bytes& challenge, std::string_view name,
                             const Bytes& userID) override;
  Object registrationRequestWithClientData(const Object& provider, const Object& clientData, std::string_view name,
                                           const Bytes& userID) override;
  Object descriptor(const Bytes& credentialID) override;
  void setAllowedCredentials(const Object& request, const std::vector<Object>& descriptors) override;
  void setExcludedCredentials(const Object& request, const std::vector<Object>& descriptors) override;
  void setUserVerificationPreference(const Object& request, UserVerification preference) override;
  void setAttestationPreference(const Object& request, AttestationKind kind) override;
  void setDisplayName(const Object& request, std::string_view displayName) override;
  Object viewWindow(std::uint64_t viewAddress) override;
  Object keyWindow() override;
  Object mainWindow() override;
  Object controller(const Object& request) override;
  void setDelegate(const Object& controller, std::weak_ptr<ZMPasskeyDelegate> delegate) override;
  void setPresentationContextProvider(const Object& controller, std::weak_ptr<ZMPasskeyDelegate> provider) override;
  void performRequests(const Object& controller) override;

 private:
  struct Pending {
    Object controller;
    Script script;
  };
  void complete(const Object& controller, const Script& script);
  Credential credentialFor(const RecordedRequest& request, const Script& script, std::optional<PlatformError>& error);
  void post(std::function<void()> work);
  Object windowById(std::optional<int> id);

  std::mutex mutex_;
  SystemVersion version_{15, 0, 0};
  Script script_;
  std::vector<RecordedRequest> requests_;
  std::vector<Pending> pending_;
  std::map<int, Object> windows_;
  std::map<std::uint64_t, int> views_;
  std::optional<int> keyWindow_, mainWindow_;
  Authenticator authenticator_;
  std::uint64_t completions_ = 0;

  // The platform's own thread for completions.
  std::mutex queueMutex_;
  std::condition_variable queueReady_;
  std::deque<std::function<void()>> queue_;
  bool workerStarted_ = false;
};

}  // namespace zem::passkeys::sim
