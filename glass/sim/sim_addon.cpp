// zem_glass_sim.node, for tests only: the glass functions on the simulated
// view tree, plus sim(command) to build it and read it back (a JSON text
// in, a JSON text out).
#include "common/node/node_addon.h"
#include "common/node/sim_command.h"
#include "glass.h"
#include "sim/sim_views.h"

namespace zem::glass {

namespace {

sim::SimViews& simViews() {
  static sim::SimViews views;
  return views;
}

napi_value Sim(napi_env env, napi_callback_info info) { return node::simCommand(env, info, simViews()); }

napi_value registerTwin(napi_env env, napi_value exports) {
  if (!registerGlass(env, exports)) return nullptr;
  return node::defineFunctions(env, exports, {{"sim", Sim}});
}

}  // namespace

Views& glassViews() { return simViews(); }

}  // namespace zem::glass

ZEM_NODE_ADDON(zem::glass::registerTwin)
