// probe: which other processes capture or play audio now, and from which
// microphones (call detection). Runs on the main thread.
#pragma once

#include "common/event_lines.h"
#include "hal.h"

namespace zem::recorder {

// `self` is the probing process's own ID, never listed.
void probe(hal::Hal& hal, int self, const LineSink& sink);

}  // namespace zem::recorder
