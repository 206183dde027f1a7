// Track files come from a module of their own (zem_track_file.so, beside
// the program in ../lib), loaded the first time a track is opened. FFmpeg's
// libraries and everything they pull in (well over a hundred shared
// objects) then cost nothing to the short commands, which start several
// times faster without them.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "track_file.h"

namespace zem {

namespace {

using OpenFn = void (*)(const std::filesystem::path*, double, OpenedTrackFile*);
using AppendFn = void (*)(TrackFile*, const float*, std::size_t, std::optional<std::string>*);
using CloseFn = void (*)(TrackFile*, std::optional<std::string>*);
using FreeFn = void (*)(TrackFile*);

struct Module {
  OpenFn open = nullptr;
  AppendFn append = nullptr;
  CloseFn close = nullptr;
  FreeFn free = nullptr;
  std::string error;  // why it could not be loaded
};

std::filesystem::path modulePath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::filesystem::path program = n > 0 ? std::filesystem::path(std::string(self, std::size_t(n))) : "";
  return program.parent_path().parent_path() / "lib" / "zem_track_file.so";
}

Module load() {
  Module m;
  // Stays loaded for the rest of the process.
  void* handle = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    m.error = why ? why : "cannot load the track-file module";
    return m;
  }
  m.open = reinterpret_cast<OpenFn>(dlsym(handle, "zemTrackFileOpen"));
  m.append = reinterpret_cast<AppendFn>(dlsym(handle, "zemTrackFileAppend"));
  m.close = reinterpret_cast<CloseFn>(dlsym(handle, "zemTrackFileClose"));
  m.free = reinterpret_cast<FreeFn>(dlsym(handle, "zemTrackFileFree"));
  if (!m.open || !m.append || !m.close || !m.free) {
    m = Module{};
    m.error = "the track-file module is incomplete";
  }
  return m;
}

const Module& module() {
  static const Module loaded = load();
  return loaded;
}

}  // namespace

void TrackFileCloser::operator()(TrackFile* file) const { module().free(file); }

OpenedTrackFile openTrackFile(const std::filesystem::path& path, double sampleRate) {
  const Module& m = module();
  if (!m.open) return {nullptr, m.error};
  OpenedTrackFile opened;
  m.open(&path, sampleRate, &opened);
  return opened;
}

// A track only exists once the module is loaded, so the calls below always
// find it.
std::optional<std::string> appendToTrackFile(TrackFile& file, const float* samples, std::size_t count) {
  std::optional<std::string> error;
  module().append(&file, samples, count, &error);
  return error;
}

std::optional<std::string> closeTrackFile(TrackFile& file) {
  std::optional<std::string> error;
  module().close(&file, &error);
  return error;
}

}  // namespace zem
