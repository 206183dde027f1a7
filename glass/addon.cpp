// zem_glass.node: glass shaping on the X11 desktop.
#include "common/node/node_addon.h"
#include "glass.h"
#include "x11/x11_desktop.h"

namespace zem::glass {

Desktop& glassDesktop() {
  static x11::X11Desktop desktop;
  return desktop;
}

}  // namespace zem::glass

ZEM_NODE_ADDON(zem::glass::registerGlass)
