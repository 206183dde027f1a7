// A video track shown from several stretches of its samples. A join copies
// each trimmed piece's samples whole (the pictures before its trim point
// too, which decoding needs), so its track needs an edit per piece saying
// which samples are shown, and when. FFmpeg's muxer writes one edit only:
// the others are written into the finished index, through the movie's
// descriptor, in the room the index has (front_index.h), so that no media
// moves.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace zem::encoder {

// The samples from presentation time `mediaStart` on (as handed to the
// muxer, in the track's time base), shown for `duration` from `at` on the
// movie's timeline (both in microseconds, as the pieces' own durations).
struct TrackEdit {
  std::int64_t at = 0, duration = 0, mediaStart = 0;
};

// An entry of the file's edit list: how long it lasts in the movie's time
// scale, and where it starts in the track's media time scale (-1: nothing
// shown meanwhile).
struct EditEntry {
  std::int64_t duration = 0, mediaTime = 0;
};

// The entries for `edits`, which follow one another from the movie's time
// zero: each stretch's ends rounded on the movie's timeline, so that
// rounding never adds up along the pieces, and its media time counted from
// the track's first decoding time `firstDecodeTime` (both in `timeBase`).
std::vector<EditEntry> editEntries(const std::vector<TrackEdit>& edits, AVRational timeBase,
                                   std::int64_t firstDecodeTime, std::int64_t movieScale, std::int64_t mediaScale);

// Replaces the edit list of the file's track `track` (0 for the first, in
// the order the index holds them) by the entries for `edits`; the track's
// and the movie's durations follow them. The index must be followed by a
// free box with the room it grows by, or end the file. 0 or an FFmpeg error.
int writeEditList(int fd, int track, const std::vector<TrackEdit>& edits, AVRational timeBase,
                  std::int64_t firstDecodeTime);

}  // namespace zem::encoder
