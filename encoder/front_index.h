// The index of an MPEG-4 file in front of its media, in one pass: before
// any media is written, room is kept after the header for an index of the
// samples to come, and FFmpeg's muxer writes the index there once the media
// is complete, the room left over becoming a free box. No byte of media is
// written twice (FFmpeg's faststart would write the movie and then move all
// of it to put the index in front).
#pragma once

#include <cstdint>
#include <vector>

namespace zem::encoder {

// What a track's index has to describe: at most this many samples, and a
// decoder configuration of this many bytes.
struct IndexedTrack {
  std::int64_t samples = 0;
  std::int64_t configurationBytes = 0;
};

// Room enough for the index of `tracks`, and for an edit list of up to
// `edits` edits in one of them (edit_list.h). Every table is counted at its
// largest (a sample in a chunk of its own, a time and a composition offset
// of its own), 53 bytes a sample, against about 10 in the indexes written:
// sixty 10 s 1080p pieces got an index of 179 kB in 967 kB of room, 0.08%
// of the movie (0.2% with a sound under them).
std::int64_t frontIndexBytes(const std::vector<IndexedTrack>& tracks, std::int64_t edits = 0);

}  // namespace zem::encoder
