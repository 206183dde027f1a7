#include "joined_track.h"

#include <algorithm>

namespace zem::encoder {

void startPiece(JoinedTrack& track, std::int64_t at, std::int64_t duration) {
  track.at = at;
  track.duration = duration;
  track.start = av_rescale_q(at, AV_TIME_BASE_Q, track.timeBase);
  track.end = av_rescale_q(at + duration, AV_TIME_BASE_Q, track.timeBase);
  track.length = av_rescale_q(duration, AV_TIME_BASE_Q, track.timeBase);
  track.placed = false;
}

void endPiece(JoinedTrack& track) {
  if (track.piecePts != AV_NOPTS_VALUE) track.earlierPts = std::max(track.earlierPts, track.piecePts);
  track.piecePts = AV_NOPTS_VALUE;
}

bool place(JoinedTrack& track, AVPacket* packet) {
  if (!track.placed) {
    // The piece's first sample decides where its samples go: at the piece's
    // place, unless samples before its start (a trim's pre-roll) or past the
    // earlier piece's end would then share times with the earlier pieces'
    // samples; then after those, and only its edit puts it at its place.
    track.shift = track.start;
    if (track.earlierPts != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE)
      track.shift = std::max(track.shift, std::max(track.earlierPts + 1, track.earlierEnd) - packet->pts);
    // Decoding goes on a whole sample after the earlier piece's last.
    if (track.lastDts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE)
      track.shift = std::max(track.shift, track.lastDts + std::max<std::int64_t>(track.lastDuration, 1) - packet->dts);
    track.edits.push_back({track.at, track.duration, track.shift});
    track.editsNeeded = track.editsNeeded || track.shift != track.start;
    // Where the next piece would go, moved as far as this one was.
    track.earlierEnd = std::max(track.earlierEnd, track.end + (track.shift - track.start));
    track.placed = true;
  }
  if (packet->pts != AV_NOPTS_VALUE) {
    // A leading picture of an open group whose references the trim cut
    // away: never shown, and it cannot be decoded.
    if ((packet->flags & AV_PKT_FLAG_DISCARD) && track.earlierPts != AV_NOPTS_VALUE &&
        packet->pts + track.shift <= track.earlierPts)
      return false;
    if (packet->pts >= track.length) track.editsNeeded = true;  // samples past the piece's end
    packet->pts += track.shift;
    track.piecePts = std::max(track.piecePts, packet->pts);
  }
  packet->flags &= ~AV_PKT_FLAG_DISCARD;  // the edit list leaves it out instead
  if (packet->dts != AV_NOPTS_VALUE) {
    packet->dts += track.shift;
    // Rounding between time bases must never let decoding order step back.
    if (track.lastDts != AV_NOPTS_VALUE && packet->dts <= track.lastDts) packet->dts = track.lastDts + 1;
    track.lastDts = packet->dts;
    track.lastDuration = packet->duration;
  }
  if (track.firstDecodeTime == AV_NOPTS_VALUE)
    track.firstDecodeTime = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  packet->pos = -1;
  return true;
}

std::int64_t shownAt(const JoinedTrack& track, const AVPacket* packet) {
  const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  return av_rescale_q(time - track.shift, track.timeBase, AV_TIME_BASE_Q) + track.at;
}

}  // namespace zem::encoder
