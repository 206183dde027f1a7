// The joined video track: the pieces' samples copied into one track, each
// piece at its place on the movie's timeline. A piece's samples go into
// the media whole, those a trimmed piece brings only to decode its first
// shown picture (and those past its end) included, moved so that they
// follow the earlier pieces'; its edit says which of them are shown, and
// when (edit_list.h).
#pragma once

#include <cstdint>
#include <vector>

#include "common/ffmpeg/ffmpeg_support.h"
#include "edit_list.h"

namespace zem::encoder {

// Times are in the track's time base unless said otherwise.
struct JoinedTrack {
  AVRational timeBase{1, 1};
  std::vector<TrackEdit> edits;
  bool editsNeeded = false;  // some piece's samples do not lie where they are shown
  std::int64_t firstDecodeTime = AV_NOPTS_VALUE;
  // The piece being copied: where it starts and how long it lasts (in
  // microseconds, and in the time base), and its samples' move.
  std::int64_t at = 0, duration = 0;
  std::int64_t start = 0, end = 0, length = 0;
  std::int64_t shift = 0;
  bool placed = false;  // its first sample has decided the move
  // What the earlier pieces left: the latest presentation time, where their
  // shown media ends, and the last decoding time.
  std::int64_t earlierPts = AV_NOPTS_VALUE, earlierEnd = AV_NOPTS_VALUE, piecePts = AV_NOPTS_VALUE;
  std::int64_t lastDts = AV_NOPTS_VALUE, lastDuration = 0;
};

// The next piece starts at `at` on the movie's timeline and lasts
// `duration` (both in microseconds).
void startPiece(JoinedTrack& track, std::int64_t at, std::int64_t duration);
void endPiece(JoinedTrack& track);

// Moves a packet of the piece (its times in the track's time base) to its
// place. False for a packet that is to be left out.
bool place(JoinedTrack& track, AVPacket* packet);

// When a placed packet is shown on the movie's timeline, in microseconds:
// where its piece's edit shows it, not where it lies in the media.
std::int64_t shownAt(const JoinedTrack& track, const AVPacket* packet);

}  // namespace zem::encoder
