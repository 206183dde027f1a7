#include "click_platform_loader.h"

#include <dlfcn.h>

namespace zem::clicks {

LoadedClickPlatform loadClickPlatform(const std::string& module) {
  // Stays loaded for the rest of the process.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return {nullptr, why ? why : "cannot load the click module"};
  }
  auto interface = reinterpret_cast<int (*)()>(dlsym(handle, "zemClicksInterface"));
  auto create = reinterpret_cast<ClickPlatform* (*)()>(dlsym(handle, "zemClicksPlatformCreate"));
  if (!interface || interface() != kClickPlatformInterface || !create)
    return {nullptr, "the click module does not match this program"};
  return {std::unique_ptr<ClickPlatform>(create()), ""};
}

}  // namespace zem::clicks
