// zem_passkeys.node: the passkey functions on this system's authenticator,
// the TPM with the desktop's user verification.
#include "common/node/node_addon.h"
#include "passkeys.h"
#include "tpm/tpm_authenticator.h"

namespace zem::passkeys {

Authenticator& passkeyAuthenticator() {
  // Never destroyed: its threads may still be answering when the process
  // ends.
  static auto* authenticator = new tpm::TpmAuthenticator;
  return *authenticator;
}

}  // namespace zem::passkeys

ZEM_NODE_ADDON(zem::passkeys::registerPasskeys)
