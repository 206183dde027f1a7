// The output path of a command.
#pragma once

#include <string>
#include <vector>

namespace zem::encoder {

// Removes what an earlier run left at `path` before a command writes there:
// a regular file, or a link (the link itself, never what it points to).
// A device, a pipe or a directory is left alone: removing /dev/null (as root)
// would put an ordinary file in its place.
void removeOldOutput(const std::string& path);

// Whether `path` is the very file (device and inode, whatever the path or
// link leads there) of one of `inputs`, or the file the descriptor `input`
// (-1: none) reads. Writing there would remove that input before it is
// read, or replace it with the output.
bool isAnInput(const std::string& path, const std::vector<std::string>& inputs, int input = -1);

}  // namespace zem::encoder
