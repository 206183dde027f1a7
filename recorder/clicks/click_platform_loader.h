// The click platform comes from a module of its own (zem_clicks.so, which
// main finds beside the program): X and the accessibility libraries cost
// nothing to the other commands. A C++ object crosses from the module, so
// the module must answer the interface number this program was built with.
#pragma once

#include <memory>
#include <string>

#include "click_platform.h"

namespace zem::clicks {

struct LoadedClickPlatform {
  std::unique_ptr<ClickPlatform> platform;  // absent when the module could not be loaded
  std::string error;                        // why
};

LoadedClickPlatform loadClickPlatform(const std::string& module);

}  // namespace zem::clicks
