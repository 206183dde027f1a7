// A timeline built from time ranges of other files' tracks: here one video
// track whose pieces follow one another, placed by the caller's cursor.
//
// Threads: built on one thread, then read by a reader on another.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/asset.h"
#include "media/media_time.h"

namespace zem::encoder::media {

// The format of a track's samples (codec, size, decoder configuration);
// only the media layer knows what it holds. Empty when there is none.
struct Format;
using FormatDescription = std::shared_ptr<const Format>;

class CompositionTrack {
 public:
  struct Segment {
    AssetTrack track;
    TimeRange source;  // of the track
    Time at;           // on the composition's timeline
  };

  // Places `range` of `track` at `at`. False, with `error` saying why, when
  // its samples cannot share this track with those already in it: another
  // codec, another picture size or another decoder configuration (players
  // would decode them wrongly).
  bool insertTimeRange(TimeRange range, const AssetTrack& track, Time at, std::string& error);

  const std::vector<Segment>& segments() const { return segments_; }
  // The format of the samples, from the first segment.
  std::vector<FormatDescription> formatDescriptions() const;

 private:
  std::vector<Segment> segments_;
};

class Composition {
 public:
  // The composition's one video track.
  CompositionTrack* addMutableTrack(MediaType type);
  const CompositionTrack* videoTrack() const { return video_.get(); }

 private:
  std::unique_ptr<CompositionTrack> video_;
};

}  // namespace zem::encoder::media
