#include "join.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "command_line.h"
#include "edit_list.h"
#include "front_index.h"
#include "joined_track.h"
#include "movie_file.h"
#include "output_file.h"
#include "sound_track.h"
#include "source_file.h"

namespace zem::encoder {

namespace {

// A piece as its load found it: where it goes, and how to find it again.
struct Piece {
  std::string path;
  FileIdentity identity;
  const AVInputFormat* format = nullptr;
  int stream = -1;            // its first video stream
  AVRational timeBase{1, 1};  // of that stream
  std::int64_t duration = 0;  // the whole file's (the longest of its tracks), in microseconds
  std::int64_t samples = 0;   // of its video, at most
};

// The duration of the file as a whole: its header's (which covers its
// longest track), or else the longest track that says how long it is.
std::optional<std::int64_t> durationOf(const AVFormatContext* file) {
  if (file->duration != AV_NOPTS_VALUE && file->duration >= 0) return file->duration;
  std::optional<std::int64_t> longest;
  for (unsigned i = 0; i < file->nb_streams; ++i) {
    const AVStream* stream = file->streams[i];
    if (stream->duration == AV_NOPTS_VALUE || stream->duration < 0) continue;
    const std::int64_t length = av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q);
    longest = std::max(longest.value_or(0), length);
  }
  return longest;
}

// Whether FFmpeg reads the file as an MPEG-4 or QuickTime movie, whose
// header lists every sample with its times.
bool isMovie(const AVFormatContext* file) { return std::strstr(file->iformat->name, "mp4") != nullptr; }

// Why samples described by `next` cannot follow those described by `first`
// in one track (players would decode them wrongly), or nothing when they
// can.
std::optional<std::string> mismatch(const AVCodecParameters* first, const AVCodecParameters* next) {
  if (next->codec_id != first->codec_id)
    return std::string(avcodec_get_name(next->codec_id)) + " video cannot follow " + avcodec_get_name(first->codec_id) +
           " video in one track";
  if (next->width != first->width || next->height != first->height)
    return "a picture of " + std::to_string(next->width) + "x" + std::to_string(next->height) +
           " cannot follow one of " + std::to_string(first->width) + "x" + std::to_string(first->height) +
           " in one track";
  if ((next->codec_tag && first->codec_tag && next->codec_tag != first->codec_tag) ||
      next->extradata_size != first->extradata_size ||
      (next->extradata_size > 0 && std::memcmp(next->extradata, first->extradata, std::size_t(next->extradata_size))))
    return std::string("its decoder configuration differs from the first piece's");
  return std::nullopt;
}

// How many samples a file's stream has at most: its header's count, or,
// where the header has none, as many as reading the file gives.
std::int64_t samplesOf(AVFormatContext* file, int stream) {
  if (file->streams[stream]->nb_frames > 0) return file->streams[stream]->nb_frames;
  std::int64_t count = 0;
  ffmpeg::PacketPtr packet(av_packet_alloc());
  while (packet && av_read_frame(file, packet.get()) >= 0) {
    count += packet->stream_index == stream;
    av_packet_unref(packet.get());
  }
  return count;
}

// Loads the piece at `path`: its header, and a look at its samples only
// where the header has not told everything (probing decodes a piece's first
// pictures: 40 ms a 1080p piece here, against 8 ms to copy its bytes). The
// first piece's video description (it describes the joined track) comes
// back in `description`; every later piece's must agree with it. Nothing,
// or the text of the piece's failure line.
std::optional<std::string> loadPiece(const std::string& path, Piece& piece, ffmpeg::CodecParametersPtr& description) {
  SourceFile source;
  std::string error;
  if (!openSource(path, source, error)) return error;
  AVFormatContext* file = source.demuxer.get();
  if (!isMovie(file) || (file->ctx_flags & AVFMTCTX_NOHEADER) || file->duration == AV_NOPTS_VALUE) {
    if (const int result = avformat_find_stream_info(file, nullptr); result < 0) return ffmpeg::describe(result);
  }
  piece.path = path;
  piece.identity = source.identity;
  piece.format = file->iformat;
  piece.stream = firstStream(file, AVMEDIA_TYPE_VIDEO);
  const std::optional<std::int64_t> duration = durationOf(file);
  if (!duration) return std::string("its duration is not a finite time");
  if (piece.stream < 0) return std::string("no video");
  piece.duration = *duration;
  const AVStream* video = file->streams[piece.stream];
  piece.timeBase = video->time_base;
  if (!description) {
    description.reset(avcodec_parameters_alloc());
    if (!description || avcodec_parameters_copy(description.get(), video->codecpar) < 0)
      return ffmpeg::describe(AVERROR(ENOMEM));
    // The pixel shape the sample description gives ('pasp').
    if (!description->sample_aspect_ratio.num) description->sample_aspect_ratio = video->sample_aspect_ratio;
  } else if (auto why = mismatch(description.get(), video->codecpar)) {
    return why;
  }
  piece.samples = samplesOf(file, piece.stream);
  return std::nullopt;
}

// Whether a piece's samples can go from its file to the movie's in the
// kernel (descriptor_io.h): the file's own index lists every sample (no
// fragments to read on the way), and the muxer writes such samples' bytes
// unchanged, in one piece (H.264 and HEVC whose decoder configuration is in
// the sample description, ProRes). Sixty 10 s 1080p pieces: 0.69 s against
// 1.07 s through memory, measured in turn.
bool copiesInKernel(const AVFormatContext* file, int stream) {
  const AVStream* video = file->streams[stream];
  const AVCodecParameters* stored = video->codecpar;
  const bool unchanged = stored->codec_id == AV_CODEC_ID_PRORES ||
                         ((stored->codec_id == AV_CODEC_ID_H264 || stored->codec_id == AV_CODEC_ID_HEVC) &&
                          stored->extradata_size > 0 && stored->extradata[0] == 1);
  return unchanged && isMovie(file) && video->nb_frames > 0 &&
         avformat_index_get_entries_count(video) == video->nb_frames;
}

bool isMpeg4(std::string path) {
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return path.ends_with(".mp4");
}

// The sound under the pieces, when there is one that can be read: the
// sound file's first sound track. Anything else is no sound, quietly.
struct Sound {
  SourceFile file;
  int stream = -1;
  SoundTrack track;
  ffmpeg::PacketPtr packet{av_packet_alloc()};
  bool read = false;  // the whole file is read
};

bool findSound(const std::string& path, Sound& sound) {
  std::string ignored;
  if (path == "-" || !openSource(path, sound.file, ignored)) return false;
  AVFormatContext* file = sound.file.demuxer.get();
  if (avformat_find_stream_info(file, nullptr) < 0) return false;
  sound.stream = firstStream(file, AVMEDIA_TYPE_AUDIO);
  // A track that cannot be decoded and mixed to stereo (no decoder, more
  // channels than a mix takes) is no sound either.
  if (sound.stream < 0 || !isMixable(file->streams[sound.stream]->codecpar)) return false;
  for (unsigned i = 0; i < file->nb_streams; ++i)
    if (static_cast<int>(i) != sound.stream) file->streams[i]->discard = AVDISCARD_ALL;
  return true;
}

// The line a failed step of the sound ends the join with: the sound file
// cannot be read on, or the movie cannot be written.
std::string failureLine(const SoundTrack& track) {
  return track.readFailure ? "sound: " + ffmpeg::describe(track.readFailure)
                           : "finish: " + ffmpeg::describe(track.writeFailure);
}

// Reads and writes sound until it reaches `until` (microseconds) or its
// end. Nothing, or the failure line.
std::optional<std::string> soundUntil(Sound& sound, std::int64_t until) {
  if (!sound.packet) return "sound: " + ffmpeg::describe(AVERROR(ENOMEM));
  while (!sound.read && !soundEnded(sound.track) && soundLaidUntil(sound.track) < until) {
    const int result = av_read_frame(sound.file.demuxer.get(), sound.packet.get());
    if (result == AVERROR_EOF) {
      sound.read = true;
    } else if (result < 0) {
      return "sound: " + ffmpeg::describe(result);
    } else {
      const bool taken = sound.packet->stream_index != sound.stream || takeSound(sound.track, sound.packet.get());
      av_packet_unref(sound.packet.get());
      if (!taken) return failureLine(sound.track);
    }
  }
  return std::nullopt;
}

}  // namespace

Outcome join(const std::vector<std::string>& own) {
  if (own.size() < 3) return failed(std::string(joinUsage));
  const std::string& out = own[0];
  const std::string& soundPath = own[1];
  const std::vector<std::string> paths(own.begin() + 2, own.end());
  const bool mpeg4 = isMpeg4(out);
  // An out that is the sound or a piece would be removed before it is read.
  std::vector<std::string> inputs = paths;
  if (soundPath != "-") inputs.push_back(soundPath);
  if (isAnInput(out, inputs)) return failed("cannot write " + out);
  removeOldOutput(out);

  // The timeline: each piece's whole duration, end to end. Pieces are
  // loaded one at a time and closed again, so a join of thousands needs a
  // few descriptors; they are opened again, one at a time, to be copied.
  std::vector<Piece> pieces(paths.size());
  ffmpeg::CodecParametersPtr description;
  std::int64_t total = 0, samples = 0;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    if (auto why = loadPiece(paths[k], pieces[k], description)) return failed("piece " + paths[k] + ": " + *why);
    total += pieces[k].duration;
    samples += pieces[k].samples;
  }

  MovieFile movie;
  if (!createMovie(out, mpeg4 ? Container::mpeg4 : Container::quickTime, movie)) return failed("cannot write " + out);
  AVStream* video = avformat_new_stream(movie.muxer.get(), nullptr);
  if (!video || avcodec_parameters_copy(video->codecpar, description.get()) < 0)
    return failed("write: " + ffmpeg::describe(AVERROR(ENOMEM)));
  // The samples keep their codec's tag ('hvc1', 'apch' ...) where the
  // container knows it for that codec; otherwise the container's own.
  unsigned tag = 0;
  if (!av_codec_get_tag2(movie.muxer->oformat->codec_tag, video->codecpar->codec_id, &tag) ||
      !avformat_query_codec(movie.muxer->oformat, video->codecpar->codec_id, FF_COMPLIANCE_NORMAL))
    video->codecpar->codec_tag = 0;
  // The joined track counts time as the first piece does.
  JoinedTrack track;
  track.timeBase = pieces[0].timeBase;
  video->time_base = track.timeBase;

  // The sound: decoded, cut to the pieces' length, and coded afresh.
  Sound sound;
  const bool withSound = findSound(soundPath, sound);
  if (withSound) {
    const int result = openSoundSource(sound.track, sound.file.demuxer->streams[sound.stream], total);
    if (result < 0) return failed("sound: " + ffmpeg::describe(result));
    const int coded = openSoundCoding(sound.track, {mpeg4, 192000}, movie);
    if (coded < 0) return failed("write: " + ffmpeg::describe(coded));
  }
  // MPEG-4: the index in front, in one pass.
  std::int64_t frontIndex = 0;
  if (mpeg4) {
    std::vector<IndexedTrack> indexed = {{samples, description->extradata_size}};
    if (withSound) indexed.push_back({av_rescale(total, 48000, AV_TIME_BASE) / 1024 + 4, 64});
    frontIndex = frontIndexBytes(indexed, std::int64_t(pieces.size()));
  }
  if (const int result = startMovie(movie, frontIndex); result < 0) return failed("write: " + ffmpeg::describe(result));

  ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return failed("read: " + ffmpeg::describe(AVERROR(ENOMEM)));
  std::int64_t at = 0;
  for (const Piece& piece : pieces) {
    SourceFile source;
    std::string error;
    if (!openSourceAgain(piece.path, piece.identity, piece.format, source, error))
      return failed("piece " + piece.path + ": " + error);
    AVFormatContext* file = source.demuxer.get();
    for (unsigned i = 0; i < file->nb_streams; ++i)
      if (static_cast<int>(i) != piece.stream) file->streams[i]->discard = AVDISCARD_ALL;
    // The samples' bytes go from file to file where they can; the demuxer
    // then passes over them, and takes the container's word for the rest
    // (no parser looks at bytes it did not read).
    const bool inKernel = copiesInKernel(file, piece.stream);
    if (inKernel) {
      source.file->passOver = true;
      file->flags |= AVFMT_FLAG_NOPARSE;
    }
    startPiece(track, at, piece.duration);
    for (;;) {
      int result = av_read_frame(file, packet.get());
      if (result == AVERROR_EOF) break;
      if (result < 0) return failed("read: " + ffmpeg::describe(result));
      if (packet->stream_index != piece.stream) {
        av_packet_unref(packet.get());
        continue;
      }
      const std::int64_t stored = packet->pos, size = packet->size;
      // The samples themselves stay as stored; only their times move.
      av_packet_rescale_ts(packet.get(), file->streams[piece.stream]->time_base, track.timeBase);
      if (!place(track, packet.get())) {
        av_packet_unref(packet.get());
        continue;
      }
      if (withSound)
        if (auto failure = soundUntil(sound, shownAt(track, packet.get()))) return failed(*failure);
      if (inKernel) movie.file.stored = {packet->data, packet->size, source.file->fd, stored, 0};
      result = writeSample(movie, packet.get(), track.timeBase, video);
      // Every byte of the sample came from the piece's file, or the movie
      // would hold what the demuxer left unread.
      if (inKernel && result >= 0 && movie.file.stored.copied != size) result = AVERROR_BUG;
      movie.file.stored = {};
      if (result < 0) return failed("finish: " + ffmpeg::describe(result));
    }
    if (const int result = finishCopies(movie.file); result < 0) return failed("finish: " + ffmpeg::describe(result));
    endPiece(track);
    at += piece.duration;
  }

  if (withSound) {
    if (auto failure = soundUntil(sound, total)) return failed(*failure);
    if (!finishSound(sound.track)) return failed(failureLine(sound.track));
  }
  int result = finishMovie(movie);
  // Pieces whose samples do not all lie where they are shown need their
  // own edits, written into the finished index.
  if (result >= 0 && track.editsNeeded)
    result = writeEditList(movie.file.fd, video->index, track.edits, track.timeBase, track.firstDecodeTime);
  if (result < 0) return failed("finish: " + ffmpeg::describe(result));
  return succeeded("ok");
}

}  // namespace zem::encoder
