// Reading samples out of an asset or a composition: outputs per track that
// pass the stored samples through untouched, or decode and convert them.
//
// Threads: set up and started on one thread; then each output is read by
// one thread at a time (different outputs from different threads).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "media/asset.h"
#include "media/composition.h"
#include "media/media_settings.h"
#include "media/sample_buffer.h"

namespace zem::encoder::media {

enum class ReaderStatus { unknown, reading, completed, failed };

class AssetReader;

class ReaderOutput {
 public:
  struct Impl;
  // The samples of `track` as stored (no settings), or its sound decoded to
  // linear PCM as `settings` say.
  static std::shared_ptr<ReaderOutput> track(const AssetTrack& track, std::optional<AudioSettings> settings);
  // The samples of a composition's track, as stored, on its timeline.
  static std::shared_ptr<ReaderOutput> track(const CompositionTrack& track);
  // A track's sound decoded and mixed to the rate and channels of `settings`.
  static std::shared_ptr<ReaderOutput> audioMix(const AssetTrack& track, const AudioSettings& settings);
  // A track's pictures rendered through `composition` into `pixelFormat`.
  static std::shared_ptr<ReaderOutput> videoComposition(const AssetTrack& track, std::uint32_t pixelFormat,
                                                        const VideoComposition& composition);
  ~ReaderOutput();

  // The next sample; empty when the output is exhausted or its reader has
  // failed.
  SampleBuffer copyNextSampleBuffer();

  Impl& impl() { return *impl_; }

 private:
  explicit ReaderOutput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class AssetReader {
 public:
  struct Impl;
  // Nothing, with `error`, when the source cannot be read.
  static std::shared_ptr<AssetReader> create(std::shared_ptr<const Asset> asset, std::string& error);
  static std::shared_ptr<AssetReader> create(std::shared_ptr<const Composition> composition, std::string& error);
  ~AssetReader();

  // Only the samples within `range` (sound is cut at its end).
  void setTimeRange(TimeRange range);
  void addOutput(std::shared_ptr<ReaderOutput> output);
  // False when reading cannot start; error() then says why.
  bool startReading();
  ReaderStatus status() const;
  std::optional<std::string> error() const;

 private:
  explicit AssetReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem::encoder::media
