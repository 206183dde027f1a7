// Modules the recorder loads when a command needs them, so that the other
// commands never load their libraries.
#pragma once

#include <filesystem>
#include <string>

namespace zem::recorder {

// `name` beside the program when it is there (installed, programs and
// modules share libexec/zembra), else in the lib folder beside the
// program's bin folder (build/lib).
std::filesystem::path moduleBesideProgram(const std::string& name);

}  // namespace zem::recorder
