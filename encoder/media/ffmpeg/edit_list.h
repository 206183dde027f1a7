// A track's edit list written into a finished MPEG-4 or QuickTime file: which
// stretches of the track's samples are shown, and when. FFmpeg's muxer
// writes one stretch only (the whole track, after an optional delay); pieces
// that bring samples not to be shown (the pictures a trimmed piece needs to
// decode its first shown frame) need one stretch each.
#pragma once

#include <string>
#include <vector>

#include "media/media_time.h"

namespace zem::encoder::media {

// The samples from media time `mediaStart` on (a sample's presentation time
// as it was handed to the muxer), shown for `duration` from `at` on the
// movie's timeline.
struct TrackEdit {
  Time at, duration, mediaStart;
  bool moved = false;     // the samples do not lie where they are shown
  bool overruns = false;  // samples past the end of the stretch were written too
};

// Replaces the edit list of the file's track `track` (0 for the first, in the
// order the file holds them) by `edits`, which follow one another from the
// movie's time zero; `firstDecodeTime` is the decode time of the track's
// first sample as it was handed to the muxer. The track's and the movie's
// durations follow the edits. Where the movie's index lies before its media,
// the media moves by the index's growth and the chunk offsets with it.
// Gives 0 or an FFmpeg error code.
int writeEditList(const std::string& path, int track, const std::vector<TrackEdit>& edits, Time firstDecodeTime);

}  // namespace zem::encoder::media
