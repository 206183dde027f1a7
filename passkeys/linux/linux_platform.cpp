#include "linux/linux_platform.h"

namespace zem::passkeys::linux_platform {

namespace {

struct Controller {
  std::weak_ptr<ZMPasskeyDelegate> delegate;
};

// ASAuthorizationErrorNotHandled.
constexpr std::int64_t kNotHandled = 1003;

}  // namespace

Object LinuxPlatform::controller(const Object&) { return std::make_shared<Controller>(); }

void LinuxPlatform::setDelegate(const Object& controller, std::weak_ptr<ZMPasskeyDelegate> delegate) {
  static_cast<Controller*>(controller.get())->delegate = std::move(delegate);
}

void LinuxPlatform::performRequests(const Object& controller) {
  if (auto delegate = static_cast<Controller*>(controller.get())->delegate.lock()) {
    didCompleteWithError(delegate, {kNotHandled, "This system has no platform authenticator."});
  }
}

}  // namespace zem::passkeys::linux_platform
