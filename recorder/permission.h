// permission: whether this program may capture other applications' sound,
// as the sound server answers. Runs on the main thread.
#pragma once

#include "common/event_lines.h"
#include "sound_server.h"

namespace zem::recorder {

void permission(SoundServer& server, const LineSink& sink);

}  // namespace zem::recorder
