// probe: which other processes capture or play sound now, and from which
// microphones (call detection). Runs on the main thread.
#pragma once

#include "common/event_lines.h"
#include "sound_server.h"

namespace zem::recorder {

// `self` is the probing process's own ID, never listed.
void probe(SoundServer& server, int self, const LineSink& sink);

}  // namespace zem::recorder
