// The platform as zem_passkeys sees it: the system version, the passkey
// provider and its requests, credential descriptors, the authorization
// controller, and the windows a sheet can be attached to. addon.cpp wires
// the Linux platform (no platform authenticator); the test addon wires the
// simulated one (sim/).
//
// Threading: every operation is called on the JavaScript thread, inside
// request(). The platform reports a completion later, from any thread, by
// calling didCompleteWithAuthorization() or didCompleteWithError() with the
// delegate it was given, and asks presentationAnchor() for the window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem::passkeys {

using Bytes = std::vector<std::uint8_t>;
// An object of the platform's (provider, client data, request, descriptor,
// controller, window), kept alive by whoever holds it.
using Object = std::shared_ptr<void>;

struct SystemVersion {
  int major = 0, minor = 0, patch = 0;
};

enum class UserVerification { required, preferred, discouraged };
enum class AttestationKind { none, direct, indirect, enterprise };

// The authorization's `credential`, as far as the addon looks at it.
struct Credential {
  enum class Kind { platformAssertion, platformRegistration, other };
  Kind kind = Kind::other;
  std::optional<Bytes> credentialID, rawClientDataJSON, rawAuthenticatorData, signature, userID, rawAttestationObject;
};

struct PlatformError {
  std::int64_t code = 0;
  std::optional<std::string> localizedDescription;
};

struct ZMPasskeyDelegate;

class Platform {
 public:
  virtual ~Platform() = default;

  virtual SystemVersion systemVersion() = 0;

  virtual Object provider(std::string_view rpId) = 0;
  virtual Object clientData(const Bytes& challenge, std::string_view origin) = 0;
  virtual Object assertionRequest(const Object& provider, const Bytes& challenge) = 0;
  virtual Object assertionRequestWithClientData(const Object& provider, const Object& clientData) = 0;
  virtual Object registrationRequest(const Object& provider, const Bytes& challenge, std::string_view name,
                                     const Bytes& userID) = 0;
  virtual Object registrationRequestWithClientData(const Object& provider, const Object& clientData,
                                                   std::string_view name, const Bytes& userID) = 0;
  virtual Object descriptor(const Bytes& credentialID) = 0;
  virtual void setAllowedCredentials(const Object& request, const std::vector<Object>& descriptors) = 0;
  virtual void setExcludedCredentials(const Object& request, const std::vector<Object>& descriptors) = 0;
  virtual void setUserVerificationPreference(const Object& request, UserVerification preference) = 0;
  virtual void setAttestationPreference(const Object& request, AttestationKind kind) = 0;
  virtual void setDisplayName(const Object& request, std::string_view displayName) = 0;

  // The `window` of the view at this address, or none.
  virtual Object viewWindow(std::uint64_t viewAddress) = 0;
  // The application's key and main windows, each possibly none.
  virtual Object keyWindow() = 0;
  virtual Object mainWindow() = 0;

  // A controller for exactly this one request.
  virtual Object controller(const Object& request) = 0;
  // The controller knows its delegate without owning it.
  virtual void setDelegate(const Object& controller, std::weak_ptr<ZMPasskeyDelegate> delegate) = 0;
  virtual void setPresentationContextProvider(const Object& controller, std::weak_ptr<ZMPasskeyDelegate> provider) = 0;
  // Shows the sheet and returns at once; a completion comes later.
  virtual void performRequests(const Object& controller) = 0;
};

// The platform of this addon (defined by the addon's entry file).
Platform& passkeyPlatform();

// Called by the platform, on any thread, with the delegate it was given.
Object presentationAnchor(ZMPasskeyDelegate& delegate);
void didCompleteWithAuthorization(const std::shared_ptr<ZMPasskeyDelegate>& delegate, const Credential& credential);
void didCompleteWithError(const std::shared_ptr<ZMPasskeyDelegate>& delegate, const PlatformError& error);

}  // namespace zem::passkeys
