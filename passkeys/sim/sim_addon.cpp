// zem_passkeys_sim.node, for tests only: the passkey functions on the
// simulated platform, plus sim(command) to script it and read it back
// (a JSON text in, a JSON text out).
#include "common/node/node_addon.h"
#include "common/node/sim_command.h"
#include "passkeys.h"
#include "sim/sim_platform.h"

namespace zem::passkeys {

namespace {

// Shared by every environment of the process (workers too), and never
// destroyed: its thread may still be finishing when the process ends.
sim::SimPlatform& simPlatform() {
  static auto* platform = new sim::SimPlatform;
  return *platform;
}

napi_value Sim(napi_env env, napi_callback_info info) { return node::simCommand(env, info, simPlatform()); }

napi_value registerTwin(napi_env env, napi_value exports) {
  if (!registerPasskeys(env, exports)) return nullptr;
  return node::defineFunctions(env, exports, {{"sim", Sim}});
}

}  // namespace

Platform& passkeyPlatform() { return simPlatform(); }

}  // namespace zem::passkeys

ZEM_NODE_ADDON(zem::passkeys::registerTwin)
