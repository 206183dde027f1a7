// MonoWriter: one mono AAC track of a recording. Takes captured buffers of
// any channel layout, mixes each down to one channel, keeps the peak level
// and appends the result to the track file, which it creates with the first
// buffer.
//
// Threads: shared (std::shared_ptr) by the capture hand-off, the levels
// timer and the stop procedure, all of which use it on the one serial write
// queue, so it takes no lock; checked builds hold it to the first thread
// that writes or closes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "common/checks.h"
#include "common/event_lines.h"
#include "pcm_buffer.h"
#include "track_file_loader.h"
#include "track_folder.h"

namespace zem::recorder {

class MonoWriter {
 public:
  // Touches no file; `sink` receives the "open ..." and "write ..." events.
  // The file is created through `folder` (by default, the folder of `url`
  // on its own), whatever becomes of the folder's path meanwhile.
  MonoWriter(std::filesystem::path url, LineSink sink, std::shared_ptr<TrackFolder> folder = nullptr);

  // Appends one buffer; `at` is the wall-clock time of its first frame in
  // seconds since 1970. `devicePace` is the pace of the device it came from
  // (device_pace.h), which the track is resampled by so that it keeps the
  // wall clock's; nothing: not from a device (the silence that keeps a
  // track's time), written as it is. Failures become error events.
  void write(const PCMBuffer& buffer, double at, std::optional<double> devicePace = std::nullopt);
  // Writes the "write <file name>: <description>" error event.
  void reportWriteFailure(const std::string& description) const;
  // Appends `seconds` of silence at the track's rate, as audio that began
  // at `at`: time the track must keep although nothing was captured. Does
  // nothing before the track's file is open.
  void writeSilence(double seconds, double at);
  // Finishes the track file; `file` becomes absent. A failure becomes an
  // error event.
  void close();

  const std::filesystem::path url;
  const std::shared_ptr<TrackFolder> folder;
  TrackFilePtr file;        // from the first successful open until close
  // When the track's first frame was captured: the `at` of the buffer that
  // opened the file, or earlier where a later buffer of the same device in
  // the track's first second, counted back, says that one arrived late (a
  // buffer's `at` is its arrival less its length, so it is late by however
  // long the capture's thread waited to be run).
  double firstAt = 0;
  float peak = 0;           // largest absolute mono sample since the last reset
  std::int64_t frames = 0;  // frames handed to the file since it opened
  bool playable = false;    // after close: audio that decodes is in the file
  double endAt = 0;         // wall-clock time just past the last frame written

 private:
  LineSink sink_;
  ThreadAffinity affinity_;
  bool refiningStart_ = false;     // only device audio since the file opened, less than a second of it
  std::int64_t deviceFrames_ = 0;  // and this many frames of it
};

// The down-mix: mono[i] = the plain average, in 32-bit float, of the first
// `channelCount` samples of frame i. Interleaved data is one area (areas[0])
// with frames `stride` samples apart; otherwise areas[c] is channel c. No
// channels give silence. Returns the largest |mono[i]|, starting from 0; a
// NaN never replaces it.
float downmix(std::span<const float* const> areas, std::uint32_t channelCount, bool interleaved, std::uint32_t stride,
              std::uint32_t frames, float* mono);

}  // namespace zem::recorder
