// zem_passkeys_sim.node, for tests only: the passkey functions on the
// simulated platform, plus sim(command) to script it and read it back
// (a JSON text in, a JSON text out).
#include "passkeys.h"
#include "sim/sim_platform.h"
#include "sim_command.h"

namespace zem::passkeys {

namespace {

// Shared by every environment of the process (workers too), and never
// destroyed: its thread may still be finishing when the process ends.
sim::SimPlatform& simPlatform() {
  static auto* platform = new sim::SimPlatform;
  return *platform;
}

napi_value Sim(napi_env env, napi_callback_info info) { return addons::simCommand(env, info, simPlatform()); }

}  // namespace

Platform& passkeyPlatform() { return simPlatform(); }

}  // namespace zem::passkeys

extern "C" {

__attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1() { return 8; }

__attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  zem::passkeys::registerPasskeys(env, exports);
  napi_value sim = nullptr;
  napi_create_function(env, "sim", NAPI_AUTO_LENGTH, zem::passkeys::Sim, nullptr, &sim);
  napi_set_named_property(env, exports, "sim", sim);
  return exports;
}

}
