// zem_glass.node: glass shaping on the X11 views.
#include "glass.h"
#include "x11/x11_views.h"

namespace zem::glass {

Views& glassViews() {
  static x11::X11Views views;
  return views;
}

}  // namespace zem::glass

extern "C" {

__attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1() { return 8; }

__attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return zem::glass::registerGlass(env, exports);
}

}
