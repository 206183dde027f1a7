// The output path of a command.
#pragma once

#include <string>

namespace zem::encoder {

// Removes what an earlier run left at `path` before a command writes there:
// a regular file, or a link (the link itself, never what it points to).
// A device, a pipe or a directory is left alone: removing /dev/null (as root)
// would put an ordinary file in its place.
void removeOldOutput(const std::string& path);

}  // namespace zem::encoder
