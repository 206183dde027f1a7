// zem_glass_sim.node, for tests only: the glass functions on the simulated
// desktop, plus sim(command) to script it and read it back (a JSON text
// in, a JSON text out).
#include "common/node/node_addon.h"
#include "common/node/sim_command.h"
#include "glass.h"
#include "sim/sim_desktop.h"

namespace zem::glass {

namespace {

sim::SimDesktop& simDesktop() {
  static sim::SimDesktop desktop;
  return desktop;
}

napi_value Sim(napi_env env, napi_callback_info info) { return node::simCommand(env, info, simDesktop()); }

napi_value registerTwin(napi_env env, napi_value exports) {
  if (!registerGlass(env, exports)) return nullptr;
  return node::defineFunctions(env, exports, {{"sim", Sim}});
}

}  // namespace

Desktop& glassDesktop() { return simDesktop(); }

}  // namespace zem::glass

ZEM_NODE_ADDON(zem::glass::registerTwin)
