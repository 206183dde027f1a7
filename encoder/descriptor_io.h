// FFmpeg reading and writing through a descriptor the command opened
// itself, so that no FFmpeg call ever opens a path: the file a command
// checked is the file it reads, and the file it created is the file it
// finishes.
#pragma once

#include "common/ffmpeg/ffmpeg_support.h"

namespace zem::encoder {

// An I/O context on `fd` (which stays the caller's to close): reading and
// seeking, or with `writable` writing and seeking. Nothing when memory
// runs out.
ffmpeg::IOContextPtr descriptorIO(int fd, bool writable);

}  // namespace zem::encoder
