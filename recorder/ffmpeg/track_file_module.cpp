// The track-file module on FFmpeg: a mono AAC-LC track in fragmented
// MPEG-4 while it is written, rewritten as a plain MPEG-4 audio file at the
// close (see ../track_file.h). The entry points; the work is in
// track_encoding.cpp, track_placement.cpp and track_remux.cpp.
#include "track_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "track_file_state.h"

using namespace zem::ffmpeg;
using namespace zem::recorder::trackfile;

namespace {

// The module keeps FFmpeg quiet from the moment it is loaded (failures
// reach the host as events); a level set later, by a test, stays.
[[maybe_unused]] const bool kSilenced = (silenceLogging(), true);

Failure openTrack(ZemTrackFile& file, int directory, const char* name, double sampleRate) {
  file.name = name;
  // A descriptor of the track's own: the caller may close its one.
  file.directory = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (file.directory < 0) return describe(AVERROR(errno));
  if (Failure failure = openCoder(file, sampleRate)) return failure;
  // The file itself comes after the coder, so that a refused rate leaves
  // none behind.
  if (Failure failure = createTrackFile(file)) return failure;
  if (Failure failure = startFragments(file)) return failure;
  if (Failure failure = nameTrackFile(file)) return failure;
  file.writing = true;
  return std::nullopt;
}

Failure closeTrack(ZemTrackFile& file) {
  if (!file.writing) return std::nullopt;
  const int frameSize = file.encoder->frame_size;
  Failure failure = finishFragments(file);
  const bool rewrite = file.regular && !failure;
  releaseCoder(file);
  if (rewrite) {
    Failure error = rewritePlain(file, frameSize);
    if (!failure) failure = std::move(error);
  }
  closeDescriptors(file);
  return failure;
}

// The failure's text for the caller, cut to its buffer.
int report(const Failure& failure, char* error, std::size_t errorSize) {
  if (!failure) return 0;
  if (error && errorSize > 0) std::snprintf(error, errorSize, "%s", failure->c_str());
  return -1;
}

}  // namespace

// The entry points of the module.
extern "C" {

__attribute__((visibility("default"))) int zemTrackFileInterface(void) { return ZEM_TRACK_FILE_INTERFACE; }

__attribute__((visibility("default"))) ZemTrackFile* zemTrackFileOpen(int directory, const char* name,
                                                                      double sampleRate, char* error,
                                                                      size_t errorSize) {
  auto* file = new (std::nothrow) ZemTrackFile;
  if (!file) {
    report(describe(AVERROR(ENOMEM)), error, errorSize);
    return nullptr;
  }
  if (Failure failure = openTrack(*file, directory, name, sampleRate)) {
    releaseCoder(*file);
    removeUnnamed(*file);
    closeDescriptors(*file);
    delete file;
    report(failure, error, errorSize);
    return nullptr;
  }
  return file;
}

__attribute__((visibility("default"))) int zemTrackFileSampleRate(const ZemTrackFile* file) { return file->sampleRate; }

__attribute__((visibility("default"))) size_t zemTrackFileHeldBytes(const ZemTrackFile* file) {
  return file->unwritten.size();
}

__attribute__((visibility("default"))) int zemTrackFileAppend(ZemTrackFile* file, const float* samples, size_t count,
                                                              char* error, size_t errorSize) {
  return report(appendTrack(*file, samples, count), error, errorSize);
}

__attribute__((visibility("default"))) int zemTrackFileAppendPaced(ZemTrackFile* file, const float* samples,
                                                                   size_t count, double pace, char* error,
                                                                   size_t errorSize) {
  return report(appendTrack(*file, samples, count, pace), error, errorSize);
}

__attribute__((visibility("default"))) int zemTrackFileClose(ZemTrackFile* file, int* playable, char* error,
                                                             size_t errorSize) {
  Failure failure = closeTrack(*file);
  if (playable) *playable = file->audioOnDisk;
  return report(failure, error, errorSize);
}

__attribute__((visibility("default"))) void zemTrackFileFree(ZemTrackFile* file) {
  if (!file) return;
  closeTrack(*file);
  delete file;
}
}
