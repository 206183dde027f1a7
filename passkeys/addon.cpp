// zem_passkeys.node: the passkey functions on the Linux platform.
#include "common/node/node_addon.h"
#include "linux/linux_platform.h"
#include "passkeys.h"

namespace zem::passkeys {

Platform& passkeyPlatform() {
  static linux_platform::LinuxPlatform platform;
  return platform;
}

}  // namespace zem::passkeys

ZEM_NODE_ADDON(zem::passkeys::registerPasskeys)
