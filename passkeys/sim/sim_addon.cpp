// zem_passkeys_sim.node, for tests only: the passkey functions on the
// simulated authenticator, plus sim(command) to script it and read it back
// (a JSON text in, a JSON text out).
#include "common/node/node_addon.h"
#include "common/node/sim_command.h"
#include "passkeys.h"
#include "sim/sim_authenticator.h"

namespace zem::passkeys {

namespace {

// Shared by every environment of the process (workers too), and never
// destroyed: its thread may still be answering when the process ends.
sim::SimAuthenticator& simAuthenticator() {
  static auto* authenticator = new sim::SimAuthenticator;
  return *authenticator;
}

napi_value Sim(napi_env env, napi_callback_info info) { return node::simCommand(env, info, simAuthenticator()); }

napi_value registerTwin(napi_env env, napi_value exports) {
  if (!registerPasskeys(env, exports)) return nullptr;
  return node::defineFunctions(env, exports, {{"sim", Sim}});
}

}  // namespace

Authenticator& passkeyAuthenticator() { return simAuthenticator(); }

}  // namespace zem::passkeys

ZEM_NODE_ADDON(zem::passkeys::registerTwin)
