// zem_glass_sim.node, for tests only: the glass functions on the simulated
// view tree, plus sim(command) to build it and read it back (a JSON text
// in, a JSON text out).
#include "glass.h"
#include "sim/sim_views.h"
#include "sim_command.h"

namespace zem::glass {

namespace {

sim::SimViews& simViews() {
  static sim::SimViews views;
  return views;
}

napi_value Sim(napi_env env, napi_callback_info info) { return addons::simCommand(env, info, simViews()); }

}  // namespace

Views& glassViews() { return simViews(); }

}  // namespace zem::glass

extern "C" {

__attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1() { return 8; }

__attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  zem::glass::registerGlass(env, exports);
  napi_value sim = nullptr;
  napi_create_function(env, "sim", NAPI_AUTO_LENGTH, zem::glass::Sim, nullptr, &sim);
  napi_set_named_property(env, exports, "sim", sim);
  return exports;
}

}
