// Linux has no platform authenticator: the system counts as older than any
// version with passkeys, so request() throws before it builds anything, and
// available() is false.
#pragma once

#include "platform.h"

namespace zem::passkeys::linux_platform {

class LinuxPlatform final : public Platform {
 public:
  SystemVersion systemVersion() override { return {}; }
  Object provider(std::string_view) override { return nullptr; }
  Object clientData(const Bytes&, std::string_view) override { return nullptr; }
  Object assertionRequest(const Object&, const Bytes&) override { return nullptr; }
  Object assertionRequestWithClientData(const Object&, const Object&) override { return nullptr; }
  Object registrationRequest(const Object&, const Bytes&, std::string_view, const Bytes&) override { return nullptr; }
  Object registrationRequestWithClientData(const Object&, const Object&, std::string_view, const Bytes&) override {
    return nullptr;
  }
  Object descriptor(const Bytes&) override { return nullptr; }
  void setAllowedCredentials(const Object&, const std::vector<Object>&) override {}
  void setExcludedCredentials(const Object&, const std::vector<Object>&) override {}
  void setUserVerificationPreference(const Object&, UserVerification) override {}
  void setAttestationPreference(const Object&, AttestationKind) override {}
  void setDisplayName(const Object&, std::string_view) override {}
  Object viewWindow(std::uint64_t) override { return nullptr; }
  Object keyWindow() override { return nullptr; }
  Object mainWindow() override { return nullptr; }
  // request() throws before it gets this far.
  Object controller(const Object&) override { return nullptr; }
  void setDelegate(const Object&, std::weak_ptr<ZMPasskeyDelegate>) override {}
  void setPresentationContextProvider(const Object&, std::weak_ptr<ZMPasskeyDelegate>) override {}
  void performRequests(const Object&) override {}
};

}  // namespace zem::passkeys::linux_platform
