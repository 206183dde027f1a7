// Track files as the recorder uses them: the track-file module, loaded the
// first time a track is opened, behind C++ owners.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "track_file.h"

namespace zem::recorder {

// Finishes the track (as closeTrackFile) and frees it, so that dropping the
// last owner of an open track completes its file.
struct TrackFileCloser {
  void operator()(ZemTrackFile* file) const;
};
using TrackFilePtr = std::unique_ptr<ZemTrackFile, TrackFileCloser>;

struct OpenedTrackFile {
  TrackFilePtr file;  // absent when the open failed
  std::string error;  // why, when it failed
};

// See track_file.h. A module that cannot be loaded fails every open with
// the loader's reason.
OpenedTrackFile openTrackFile(int directory, const std::string& name, double sampleRate);
int trackFileSampleRate(const ZemTrackFile& file);
std::size_t trackFileHeldBytes(const ZemTrackFile& file);
// `pace`: how fast the device's clock ran (track_file.h).
std::optional<std::string> appendToTrackFile(ZemTrackFile& file, const float* samples, std::size_t count,
                                             double pace = 1);
// `playable`: whether audio that decodes reached the file.
std::optional<std::string> closeTrackFile(ZemTrackFile& file, bool* playable = nullptr);

}  // namespace zem::recorder
