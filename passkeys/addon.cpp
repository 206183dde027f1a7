// zem_passkeys.node: the passkey functions on the Linux platform.
#include "linux/linux_platform.h"
#include "passkeys.h"

namespace zem::passkeys {

Platform& passkeyPlatform() {
  static linux_platform::LinuxPlatform platform;
  return platform;
}

}  // namespace zem::passkeys

extern "C" {

__attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1() { return 8; }

__attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return zem::passkeys::registerPasskeys(env, exports);
}

}
