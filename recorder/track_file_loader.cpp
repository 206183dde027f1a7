// Track files come from a module of their own (zem_track_file.so, beside
// the program in ../lib), loaded the first time a track is opened. FFmpeg's
// libraries and everything they pull in (well over a hundred shared
// objects) then cost nothing to the short commands, which start several
// times faster without them.
#include "track_file_loader.h"

#include "module_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace zem::recorder {

namespace {

struct Module {
  int (*interface)() = nullptr;
  ZemTrackFile* (*open)(int, const char*, double, char*, size_t) = nullptr;
  int (*sampleRate)(const ZemTrackFile*) = nullptr;
  size_t (*heldBytes)(const ZemTrackFile*) = nullptr;
  int (*append)(ZemTrackFile*, const float*, size_t, double, char*, size_t) = nullptr;
  int (*close)(ZemTrackFile*, int*, char*, size_t) = nullptr;
  void (*free)(ZemTrackFile*) = nullptr;
  std::string error;  // why it could not be loaded
};

constexpr std::size_t kErrorSize = 256;

template <typename Function>
void find(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
}

Module load() {
  Module m;
  // Stays loaded for the rest of the process.
  void* handle = dlopen(moduleBesideProgram("zem_track_file.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    m.error = why ? why : "cannot load the track-file module";
    return m;
  }
  find(handle, "zemTrackFileInterface", m.interface);
  find(handle, "zemTrackFileOpen", m.open);
  find(handle, "zemTrackFileSampleRate", m.sampleRate);
  find(handle, "zemTrackFileHeldBytes", m.heldBytes);
  find(handle, "zemTrackFileAppendPaced", m.append);
  find(handle, "zemTrackFileClose", m.close);
  find(handle, "zemTrackFileFree", m.free);
  if (!m.interface || m.interface() != ZEM_TRACK_FILE_INTERFACE || !m.open || !m.sampleRate || !m.heldBytes ||
      !m.append || !m.close || !m.free) {
    m = Module{};
    m.error = "the track-file module does not match this program";
  }
  return m;
}

const Module& module() {
  static const Module loaded = load();
  return loaded;
}

}  // namespace

// A track only exists once the module is loaded, so the calls below always
// find it.
void TrackFileCloser::operator()(ZemTrackFile* file) const { module().free(file); }

OpenedTrackFile openTrackFile(int directory, const std::string& name, double sampleRate) {
  const Module& m = module();
  if (!m.open) return {nullptr, m.error};
  char error[kErrorSize] = {};
  ZemTrackFile* file = m.open(directory, name.c_str(), sampleRate, error, sizeof error);
  if (!file) return {nullptr, error};
  return {TrackFilePtr(file), {}};
}

int trackFileSampleRate(const ZemTrackFile& file) { return module().sampleRate(&file); }

std::size_t trackFileHeldBytes(const ZemTrackFile& file) { return module().heldBytes(&file); }

std::optional<std::string> appendToTrackFile(ZemTrackFile& file, const float* samples, std::size_t count, double pace) {
  char error[kErrorSize] = {};
  if (module().append(&file, samples, count, pace, error, sizeof error) == 0) return std::nullopt;
  return std::string(error);
}

std::optional<std::string> closeTrackFile(ZemTrackFile& file, bool* playable) {
  char error[kErrorSize] = {};
  int audio = 0;
  const int result = module().close(&file, &audio, error, sizeof error);
  if (playable) *playable = audio != 0;
  if (result == 0) return std::nullopt;
  return std::string(error);
}

}  // namespace zem::recorder
