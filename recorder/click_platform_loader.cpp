#include "click_platform_loader.h"

#include <dlfcn.h>

#include "module_path.h"

namespace zem::clicks {

LoadedClickPlatform loadClickPlatform() {
  // Stays loaded for the rest of the process.
  void* handle = dlopen(recorder::moduleBesideProgram("zem_clicks.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return {nullptr, why ? why : "cannot load the click module"};
  }
  auto create = reinterpret_cast<ClickPlatform* (*)()>(dlsym(handle, "zemClicksPlatformCreate"));
  if (!create) return {nullptr, "the click module does not match this program"};
  return {std::unique_ptr<ClickPlatform>(create()), ""};
}

}  // namespace zem::clicks
