#include "edit_copy.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

extern "C" {
#include <libavutil/display.h>
}

#include "command_line.h"
#include "edit_geometry.h"
#include "edit_picture.h"
#include "front_index.h"
#include "movie_file.h"
#include "output_file.h"
#include "sound_track.h"
#include "source_file.h"
#include "video_coding.h"

namespace zem::encoder {

namespace {

// A decoder that gives nothing but errors has no pictures left to give.
constexpr int kMostDamagedInARow = 1000;

// How the track is to be turned for display, as its display matrix says
// (16.16 fixed point: a b in its first row, c d in its second, the
// translation in its third); identity when it says nothing.
AffineTransform preferredTransform(const AVStream* track) {
  std::size_t size = 0;
  const auto* matrix =
      reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(track, AV_PKT_DATA_DISPLAYMATRIX, &size));
  if (!matrix || size < 9 * sizeof(std::int32_t)) return {};
  auto fixed = [](std::int32_t v) { return double(v) / 65536.0; };
  return {fixed(matrix[0]), fixed(matrix[1]), fixed(matrix[3]), fixed(matrix[4]), fixed(matrix[6]), fixed(matrix[7])};
}

// The copy's video: pictures decoded, then sample and hold to 30 frames a
// second (output frame n shows the latest decoded picture at or before
// n / 30 s, the first one before it begins), each rendered upright at the
// copy's size once and coded as often as it is shown.
struct Video {
  AVRational timeBase{1, 1};  // of the source track
  ffmpeg::CodecContextPtr decoder;
  ffmpeg::FramePtr decoded;
  int damagedInARow = 0, lastDamage = 0;
  bool decodedAny = false;
  EditPicture picture;
  VideoEncoder encoder;
  std::int64_t next = 0, total = 0;  // output frames written, and N
  ffmpeg::FramePtr held;             // the latest decoded picture
  std::int64_t heldNumber = -1, heldPts = 0, decodedCount = 0;
  ffmpeg::FramePtr shown;  // a decoded picture rendered
  std::int64_t shownNumber = -1;
};

int openVideoDecoder(Video& video, const AVStream* track) {
  video.decoded.reset(av_frame_alloc());
  if (!video.decoded) return AVERROR(ENOMEM);
  video.timeBase = track->time_base;
  return openDecoder(track, video.decoder);
}

// Codes output frame `next` showing decoded picture `number`.
int show(Video& video, MovieFile& movie, const AVFrame* decoded, std::int64_t number) {
  if (video.shownNumber != number) {
    if (const int result = renderEditPicture(video.picture, decoded, video.shown); result < 0) return result;
    video.shownNumber = number;
  }
  video.shown->pts = video.next++;
  return encodeInto(movie, video.encoder.context.get(), video.encoder.stream, video.shown.get());
}

// Every output time before the picture just decoded shows the picture
// held until then (or this one, when none was); then this one is held. A
// picture the decoder gives after a later one (it does so around a damaged
// packet) comes too late to be shown.
int pace(Video& video, MovieFile& movie) {
  const std::int64_t pts =
      video.decoded->best_effort_timestamp != AV_NOPTS_VALUE ? video.decoded->best_effort_timestamp : 0;
  if (video.held && pts < video.heldPts) {
    av_frame_unref(video.decoded.get());
    return 0;
  }
  const std::int64_t number = video.decodedCount++;
  while (video.next < video.total && av_compare_ts(video.next, {1, 30}, pts, video.timeBase) < 0) {
    const int result = video.held ? show(video, movie, video.held.get(), video.heldNumber)
                                  : show(video, movie, video.decoded.get(), number);
    if (result < 0) return result;
  }
  video.held.reset(av_frame_alloc());
  if (!video.held) return AVERROR(ENOMEM);
  av_frame_move_ref(video.held.get(), video.decoded.get());
  video.heldNumber = number;
  video.heldPts = pts;
  return 0;
}

// What stopped the copy: reading the source, or writing the copy.
struct Failure {
  int code = 0;
  bool inWriting = false;
};

// Takes the decoder's pictures until it wants more. A picture it cannot
// decode (a damaged packet, or one that refers to it) is left out, and the
// picture before it holds for its time.
std::optional<Failure> takePictures(Video& video, MovieFile& movie) {
  for (;;) {
    const int result = avcodec_receive_frame(video.decoder.get(), video.decoded.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return std::nullopt;
    if (result < 0) {
      video.lastDamage = result;
      if (++video.damagedInARow > kMostDamagedInARow) return Failure{result, false};
      continue;
    }
    video.damagedInARow = 0;
    video.decodedAny = true;
    if (const int paced = pace(video, movie); paced < 0) return Failure{paced, true};
  }
}

// Decodes one packet (nothing: what the decoder still holds).
std::optional<Failure> decodePictures(Video& video, MovieFile& movie, const AVPacket* packet) {
  for (;;) {
    const int result = avcodec_send_packet(video.decoder.get(), packet);
    if (result == AVERROR(EAGAIN)) {
      if (auto failure = takePictures(video, movie)) return failure;
      continue;
    }
    if (result < 0 && result != AVERROR_EOF) {
      video.lastDamage = result;
      if (++video.damagedInARow > kMostDamagedInARow) return Failure{result, false};
    }
    return takePictures(video, movie);
  }
}

std::string failureLine(const Failure& failure) {
  return (failure.inWriting ? "finish: " : "read: ") + ffmpeg::describe(failure.code);
}

Failure soundFailure(const SoundTrack& sound) {
  return sound.readFailure ? Failure{sound.readFailure, false} : Failure{sound.writeFailure, true};
}

}  // namespace

Outcome editCopy(const std::vector<std::string>& own) {
  if (own.size() != 2) return failed(std::string(editCopyUsage));
  const std::string& in = own[0];
  const std::string& out = own[1];
  // An out that is in would be removed before it is read.
  if (isAnInput(out, {in})) return failed("cannot write " + out);
  SourceFile source;
  std::string ignored;
  const bool opened = openSource(in, source, ignored) && avformat_find_stream_info(source.demuxer.get(), nullptr) >= 0;
  removeOldOutput(out);

  // A file that is no media to read has no picture either.
  AVFormatContext* file = opened ? source.demuxer.get() : nullptr;
  const int videoStream = file ? firstStream(file, AVMEDIA_TYPE_VIDEO) : -1;
  if (videoStream < 0) return failed("no picture in " + in);
  const AVStream* track = file->streams[videoStream];
  const EditGeometry geometry =
      editGeometry({double(track->codecpar->width), double(track->codecpar->height)}, preferredTransform(track));
  // N comes from the duration: one that is not a finite time cannot be read.
  if (file->duration == AV_NOPTS_VALUE || file->duration < 0) return failed("cannot read " + in);
  const std::int64_t duration = file->duration;

  MovieFile movie;
  if (!createMovie(out, Container::mpeg4, movie)) return failed("cannot write " + out);
  // Sound that cannot be decoded and mixed to stereo is left out, as none.
  int soundStream = firstStream(file, AVMEDIA_TYPE_AUDIO);
  if (soundStream >= 0 && !isMixable(file->streams[soundStream]->codecpar)) soundStream = -1;
  for (unsigned i = 0; i < file->nb_streams; ++i)
    if (static_cast<int>(i) != videoStream && static_cast<int>(i) != soundStream)
      file->streams[i]->discard = AVDISCARD_ALL;

  // Reading starts: the decoders.
  Video video;
  SoundTrack sound;
  int result = openVideoDecoder(video, track);
  if (result >= 0 && soundStream >= 0) result = openSoundSource(sound, file->streams[soundStream], std::nullopt);
  if (result < 0) return failed("read: " + ffmpeg::describe(result));

  // Writing starts: the encoders, and the header with room for the index
  // in front.
  video.total = static_cast<std::int64_t>(std::floor(double(duration) / AV_TIME_BASE * 30));
  setUpEditPicture(video.picture, geometry);
  VideoCoding coding;
  coding.width = coding.codedWidth = static_cast<int>(geometry.width);
  coding.height = coding.codedHeight = static_cast<int>(geometry.height);
  coding.preset = "superfast";
  coding.profile = FF_PROFILE_H264_HIGH;
  coding.bitRate = geometry.width * geometry.height * 5;
  // A key frame at least every 15 frames, and at least every half second
  // at 30 frames a second: 15 frames either way.
  coding.keyInterval = 15;
  result = openVideoEncoder(coding, movie, video.encoder);
  if (result >= 0 && soundStream >= 0) result = openSoundCoding(sound, {true, 160000}, movie);
  std::vector<IndexedTrack> indexed = {{video.total, 256}};
  // The sound lasts as long as the movie, give or take a little.
  if (soundStream >= 0) indexed.push_back({av_rescale(duration, 48000, AV_TIME_BASE) * 11 / 10 / 1024 + 64, 64});
  if (result >= 0) result = startMovie(movie, frontIndexBytes(indexed));
  if (result < 0) return failed("write: " + ffmpeg::describe(result));

  ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return failed("read: " + ffmpeg::describe(AVERROR(ENOMEM)));
  for (;;) {
    result = av_read_frame(file, packet.get());
    if (result == AVERROR_EOF) break;
    if (result < 0) return failed("read: " + ffmpeg::describe(result));
    std::optional<Failure> failure;
    if (packet->stream_index == videoStream) {
      failure = decodePictures(video, movie, packet.get());
    } else if (packet->stream_index == soundStream && !takeSound(sound, packet.get())) {
      failure = soundFailure(sound);
    }
    av_packet_unref(packet.get());
    if (failure) return failed(failureLine(*failure));
  }
  if (auto failure = decodePictures(video, movie, nullptr)) return failed(failureLine(*failure));
  // A source whose pictures all failed to decode was not read.
  if (!video.decodedAny && video.lastDamage < 0) return failed("read: " + ffmpeg::describe(video.lastDamage));
  // Once the source has run out, its last picture holds until N.
  while (video.held && video.next < video.total) {
    result = show(video, movie, video.held.get(), video.heldNumber);
    if (result < 0) return failed("finish: " + ffmpeg::describe(result));
  }
  if (soundStream >= 0 && !finishSound(sound)) return failed(failureLine(soundFailure(sound)));
  result = encodeInto(movie, video.encoder.context.get(), video.encoder.stream, nullptr);
  if (result >= 0) result = finishMovie(movie);
  if (result < 0) return failed("finish: " + ffmpeg::describe(result));
  return succeeded("ok");
}

}  // namespace zem::encoder
