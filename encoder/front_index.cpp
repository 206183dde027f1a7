#include "front_index.h"

namespace zem::encoder {

std::int64_t frontIndexBytes(const std::vector<IndexedTrack>& tracks, std::int64_t edits) {
  // The movie's and each track's headers, handler and media information
  // boxes, the sample description around the decoder configuration, and
  // the muxer's own tags: under 2 kB in every file measured.
  constexpr std::int64_t kMovie = 8192, kTrack = 2048;
  // A sample at most costs: its size (4 bytes), a time-to-sample entry (8),
  // a composition offset entry (8), a sync sample entry (4), a dependency
  // byte (1), a chunk of its own (a chunk offset of 8 and a sample-to-chunk
  // entry of 12) and a sample group entry (8).
  constexpr std::int64_t kSample = 53;
  // An edit of 64-bit entries, and the empty edit before it where the
  // pieces leave a gap.
  constexpr std::int64_t kEdit = 2 * 20;
  std::int64_t bytes = kMovie + 64 + kEdit * edits;
  for (const IndexedTrack& track : tracks) bytes += kTrack + track.configurationBytes + kSample * track.samples;
  return bytes;
}

}  // namespace zem::encoder
