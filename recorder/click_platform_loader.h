// The click platform comes from a module of its own (zem_clicks.so, beside
// the program in ../lib): X and the accessibility libraries cost nothing to
// the other commands.
#pragma once

#include <memory>
#include <string>

#include "click_platform.h"

namespace zem::clicks {

struct LoadedClickPlatform {
  std::unique_ptr<ClickPlatform> platform;  // absent when the module could not be loaded
  std::string error;                        // why
};

LoadedClickPlatform loadClickPlatform();

}  // namespace zem::clicks
