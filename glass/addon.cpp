// zem_glass.node: glass shaping on the X11 views.
#include "common/node/node_addon.h"
#include "glass.h"
#include "x11/x11_views.h"

namespace zem::glass {

Views& glassViews() {
  static x11::X11Views views;
  return views;
}

}  // namespace zem::glass

ZEM_NODE_ADDON(zem::glass::registerGlass)
