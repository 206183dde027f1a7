// `zem-recorder clicks` from the click module (click_module.h), loaded when
// the command runs.
#pragma once

#include <string>

#include "common/line_output.h"

namespace zem::clicks {

// Runs the monitor in the module at `module`, writing its lines to `sink`
// until `input` ends. A module that cannot be loaded, or that answers
// another interface, gives {"error":"clicks: <why>"} and status 1.
int runClickModule(const std::string& module, int input, const LineSink& sink);

}  // namespace zem::clicks
