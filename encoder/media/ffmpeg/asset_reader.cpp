#include "media/asset_reader.h"

#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <set>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include "media/ffmpeg/ffmpeg_types.h"
#include "media/ffmpeg/picture_renderer.h"
#include "media/ffmpeg/sound_conversion.h"

namespace zem::encoder::media {

namespace {

// The next packet of `context` into `packet`: 0, AVERROR_EOF at the end, or
// another FFmpeg error.
int readPacket(AVFormatContext* context, ffmpeg::PacketPtr& packet) {
  packet.reset(av_packet_alloc());
  if (!packet) return AVERROR(ENOMEM);
  return av_read_frame(context, packet.get());
}

}  // namespace

// ---- the reader: one demuxer (or one per piece of a composition) shared by
// its outputs ----

struct AssetReader::Impl {
  std::shared_ptr<const Asset> asset;
  std::shared_ptr<const Composition> composition;
  std::optional<TimeRange> range;
  std::vector<std::shared_ptr<ReaderOutput>> outputs;

  mutable std::mutex mutex;
  ReaderStatus status = ReaderStatus::unknown;
  std::optional<std::string> error;

  // Reading an asset: packets read for an output other than the asking one
  // wait here (the writer keeps the outputs within a second of each other).
  ffmpeg::InputPtr context;
  std::set<int> wanted;
  std::map<int, std::deque<ffmpeg::PacketPtr>> waiting;
  bool exhausted = false;

  // Reading a composition's track: one piece after another, on the first
  // piece's time base. Each piece's samples go to the media as a whole (those
  // a trimmed piece brings only to decode its first shown frame, and those
  // past its end, included), moved so that they follow the earlier pieces'
  // samples; the piece's edit says which of them are shown, and when.
  std::size_t segment = 0;
  ffmpeg::InputPtr segmentContext;
  AVRational timeBase{1, 1};
  std::shared_ptr<TrackEdit> edit;           // of the piece being read
  std::int64_t shift = 0;                    // its samples' move, in timeBase
  std::int64_t earlierPts = AV_NOPTS_VALUE;  // the latest presentation time of the earlier pieces
  std::int64_t earlierEnd = AV_NOPTS_VALUE;  // where the earlier pieces' shown media ends
  std::int64_t piecePts = AV_NOPTS_VALUE;    // and of this one so far
  std::int64_t lastDts = AV_NOPTS_VALUE, lastDuration = 0;

  void failLocked(const std::string& text) {
    if (status != ReaderStatus::failed) error = text;
    status = ReaderStatus::failed;
  }
  void fail(const std::string& text) {
    std::lock_guard lock(mutex);
    failLocked(text);
  }
  bool failed() const {
    std::lock_guard lock(mutex);
    return status == ReaderStatus::failed;
  }

  // The next packet of `stream`, or nothing at its end (or after a failure);
  // of a composition, with its piece's edit.
  ffmpeg::PacketPtr next(int stream, std::shared_ptr<TrackEdit>* pieceEdit = nullptr) {
    std::lock_guard lock(mutex);
    if (status != ReaderStatus::reading) return nullptr;
    if (!composition) return nextOfAsset(stream);
    ffmpeg::PacketPtr packet = nextOfComposition();
    if (pieceEdit) *pieceEdit = edit;
    return packet;
  }

  ffmpeg::PacketPtr nextOfAsset(int stream) {
    auto& mine = waiting[stream];
    if (!mine.empty()) {
      ffmpeg::PacketPtr packet = std::move(mine.front());
      mine.pop_front();
      return packet;
    }
    while (!exhausted) {
      ffmpeg::PacketPtr packet;
      const int result = readPacket(context.get(), packet);
      if (result == AVERROR_EOF) {
        exhausted = true;
        break;
      }
      if (result < 0) {
        failLocked(ffmpeg::describe(result));
        return nullptr;
      }
      if (packet->stream_index == stream) return packet;
      if (wanted.count(packet->stream_index)) waiting[packet->stream_index].push_back(std::move(packet));
    }
    return nullptr;
  }

  ffmpeg::PacketPtr nextOfComposition() {
    const auto& segments = composition->videoTrack()->segments();
    while (segment < segments.size()) {
      const auto& piece = segments[segment];
      if (!segmentContext) {
        int result = 0;
        segmentContext = reopen(*piece.track.asset, result);
        if (!segmentContext) {
          failLocked(ffmpeg::describe(result));
          return nullptr;
        }
        if (piece.track.index < 0 || piece.track.index >= static_cast<int>(segmentContext->nb_streams)) {
          segmentContext.reset();
          failLocked(ffmpeg::describe(AVERROR_INVALIDDATA));
          return nullptr;
        }
        // Only the piece's video is read from the file.
        for (unsigned i = 0; i < segmentContext->nb_streams; ++i)
          if (static_cast<int>(i) != piece.track.index) segmentContext->streams[i]->discard = AVDISCARD_ALL;
      }
      ffmpeg::PacketPtr packet;
      const int result = readPacket(segmentContext.get(), packet);
      if (result == AVERROR_EOF) {
        segmentContext.reset();
        ++segment;
        if (piecePts != AV_NOPTS_VALUE)
          earlierPts = std::max(earlierPts == AV_NOPTS_VALUE ? piecePts : earlierPts, piecePts);
        piecePts = AV_NOPTS_VALUE;
        edit.reset();
        continue;
      }
      if (result < 0) {
        failLocked(ffmpeg::describe(result));
        return nullptr;
      }
      if (packet->stream_index != piece.track.index) continue;
      // The samples themselves stay as stored; only their times move.
      av_packet_rescale_ts(packet.get(), segmentContext->streams[piece.track.index]->time_base, timeBase);
      const std::int64_t start = valueIn(piece.source.start, timeBase);
      if (!edit) {
        // The piece's first sample decides where its samples go: at the
        // piece's place, unless samples before its start (a trim's pre-roll)
        // or past the earlier piece's end would then share times with the
        // earlier pieces' samples; then after those, and only its edit puts
        // it at its place.
        shift = valueIn(piece.at, timeBase) - start;
        if (earlierPts != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE)
          shift = std::max(shift, std::max(earlierPts + 1, earlierEnd) - packet->pts);
        // Decoding goes on a whole sample after the earlier piece's last.
        if (lastDts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE)
          shift = std::max(shift, lastDts + std::max<std::int64_t>(lastDuration, 1) - packet->dts);
        edit = std::make_shared<TrackEdit>();
        edit->at = piece.at;
        edit->duration = piece.source.duration;
        edit->mediaStart = timeOf(start + shift, timeBase);
        edit->moved = shift != valueIn(piece.at, timeBase) - start;
        // Where the next piece would go, moved as far as this one was.
        const std::int64_t end =
            valueIn(add(piece.at, piece.source.duration), timeBase) + (shift - (valueIn(piece.at, timeBase) - start));
        earlierEnd = earlierEnd == AV_NOPTS_VALUE ? end : std::max(earlierEnd, end);
      }
      if (packet->pts != AV_NOPTS_VALUE) {
        // A leading picture of an open group whose references the trim cut
        // away: never shown, and it cannot be decoded.
        if ((packet->flags & AV_PKT_FLAG_DISCARD) && earlierPts != AV_NOPTS_VALUE && packet->pts + shift <= earlierPts)
          continue;
        if (packet->pts >= start + valueIn(piece.source.duration, timeBase)) edit->overruns = true;
        packet->pts += shift;
        piecePts = piecePts == AV_NOPTS_VALUE ? packet->pts : std::max(piecePts, packet->pts);
      }
      packet->flags &= ~AV_PKT_FLAG_DISCARD;  // the edit list leaves it out instead
      if (packet->dts != AV_NOPTS_VALUE) {
        packet->dts += shift;
        // Rounding between time bases must never let decoding order step back.
        if (lastDts != AV_NOPTS_VALUE && packet->dts <= lastDts) packet->dts = lastDts + 1;
        lastDts = packet->dts;
        lastDuration = packet->duration;
      }
      packet->stream_index = 0;
      packet->pos = -1;
      return packet;
    }
    return nullptr;
  }
};

// ---- the outputs ----

struct ReaderOutput::Impl {
  enum class Kind { stored, compositionTrack, sound, picture } kind = Kind::stored;
  AssetTrack track;
  const CompositionTrack* compositionTrack = nullptr;
  std::optional<AudioSettings> audio;
  VideoComposition video;
  AssetReader::Impl* reader = nullptr;
  int stream = -1;
  AVRational timeBase{1, 1};

  // Decoding.
  ffmpeg::CodecContextPtr decoder;
  ffmpeg::FramePtr frame;
  bool draining = false, done = false;

  // Sound: converted to interleaved 16-bit at the output rate and channels,
  // and laid on the source's own timeline from the start of the reader's
  // time range: silence where the source starts later or pauses (a damaged
  // stretch that could not be decoded is such a pause), what overlaps left
  // out, and cut at the range's end.
  ffmpeg::ResampleContextPtr resample;
  int outRate = 0, outChannels = 0;
  std::int64_t startSample = 0;
  std::int64_t samplesOut = 0;  // laid so far, silence included
  std::optional<std::int64_t> endSample;
  std::deque<SampleBuffer> laid;  // ready for the caller
  std::int64_t silenceOwed = 0;   // to lay before `waiting`
  ffmpeg::FramePtr waiting;       // decoded sound that follows the silence
  int damaged = 0;                // decoding errors in a row

  // Pictures.
  std::unique_ptr<PictureRenderer> renderer;

  int prepare(AssetReader::Impl& owner);
  SampleBuffer next();
  int decode();
  SampleBuffer nextPicture();
  SampleBuffer nextSound();
  void place(AVFrame* decoded);
  void convert(AVFrame* decoded, int skip);
  void laySilence();
  bool pastEnd() const { return endSample && samplesOut >= *endSample; }
  void lay(ffmpeg::FramePtr sound, std::int64_t samples);
};

int ReaderOutput::Impl::prepare(AssetReader::Impl& owner) {
  reader = &owner;
  if (kind == Kind::compositionTrack) return 0;
  if (!track || track.index >= int(owner.context->nb_streams)) return AVERROR(EINVAL);
  stream = track.index;
  owner.wanted.insert(stream);
  AVStream* source = owner.context->streams[stream];
  timeBase = source->time_base;
  if (kind == Kind::stored) return 0;
  const AVCodec* codec = avcodec_find_decoder(source->codecpar->codec_id);
  if (!codec) return AVERROR_DECODER_NOT_FOUND;
  decoder.reset(avcodec_alloc_context3(codec));
  frame.reset(av_frame_alloc());
  if (!decoder || !frame) return AVERROR(ENOMEM);
  int result = avcodec_parameters_to_context(decoder.get(), source->codecpar);
  if (result < 0) return result;
  decoder->pkt_timebase = source->time_base;
  decoder->thread_count = 0;
  result = avcodec_open2(decoder.get(), codec, nullptr);
  if (result < 0) return result;
  if (kind == Kind::sound) {
    outRate = audio && audio->sampleRate ? *audio->sampleRate : decoder->sample_rate;
    outChannels = audio && audio->channels ? *audio->channels : decoder->ch_layout.nb_channels;
    if (outRate <= 0 || outChannels <= 0 || outChannels > kMostMixedChannels) return AVERROR_INVALIDDATA;
    if (owner.range) {
      startSample = valueIn(owner.range->start, AVRational{1, outRate});
      endSample = valueIn(add(owner.range->start, owner.range->duration), AVRational{1, outRate}) - startSample;
    }
  } else {
    renderer = std::make_unique<PictureRenderer>(video);
  }
  return 0;
}

SampleBuffer ReaderOutput::Impl::next() {
  if (kind == Kind::sound) return nextSound();
  if (done) return {};
  if (kind == Kind::stored || kind == Kind::compositionTrack) {
    auto sample = std::make_shared<Sample>();
    ffmpeg::PacketPtr packet = reader->next(stream, &sample->edit);
    if (!packet) {
      done = true;
      return {};
    }
    sample->kind = Sample::Kind::packet;
    sample->timeBase = kind == Kind::compositionTrack ? reader->timeBase : timeBase;
    std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    // Presented where the piece's edit shows it, not where it lies in the media.
    if (sample->edit)
      time -= valueIn(sample->edit->mediaStart, sample->timeBase) - valueIn(sample->edit->at, sample->timeBase);
    sample->time = timeOf(time, sample->timeBase);
    sample->packet = std::move(packet);
    return SampleBuffer(std::move(sample));
  }
  return nextPicture();
}

// The next decoded frame into `frame`: 0; AVERROR_EOF at the end of the
// stream, or once the reader has failed; or the decoder's error for a
// packet or frame it could not decode.
int ReaderOutput::Impl::decode() {
  for (;;) {
    int result = avcodec_receive_frame(decoder.get(), frame.get());
    if (result != AVERROR(EAGAIN)) return result;
    if (draining) return AVERROR_EOF;
    ffmpeg::PacketPtr packet = reader->next(stream);
    if (!packet && reader->failed()) return AVERROR_EOF;
    result = avcodec_send_packet(decoder.get(), packet.get());  // no packet: drain the decoder
    if (!packet) draining = true;
    if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF) return result;
  }
}

SampleBuffer ReaderOutput::Impl::nextPicture() {
  const int result = decode();
  if (result == AVERROR_EOF) {
    done = true;
    return {};
  }
  if (result < 0) {
    reader->fail(ffmpeg::describe(result));
    done = true;
    return {};
  }
  std::string error;
  PixelBuffer picture = renderer->render(frame.get(), error);
  if (!picture) {
    reader->fail(error);
    done = true;
    return {};
  }
  auto rendered = std::make_shared<Sample>();
  rendered->kind = Sample::Kind::picture;
  const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : 0;
  rendered->time = timeOf(pts, timeBase);
  rendered->picture = std::move(picture);
  av_frame_unref(frame.get());
  return SampleBuffer(std::move(rendered));
}

SampleBuffer ReaderOutput::Impl::nextSound() {
  // A decoder that gives nothing but errors has no sound left to give.
  constexpr int kMostDamagedInARow = 1000;
  for (;;) {
    if (!laid.empty()) {
      SampleBuffer sample = std::move(laid.front());
      laid.pop_front();
      return sample;
    }
    if (done) return {};
    if (pastEnd()) {
      done = true;
    } else if (silenceOwed > 0) {
      laySilence();
    } else if (waiting) {
      convert(waiting.get(), 0);
      waiting.reset();
    } else if (const int result = decode(); result == AVERROR_EOF) {
      convert(nullptr, 0);  // what the converter still holds
      done = true;
    } else if (result < 0) {
      // A damaged packet: skipped. The next good one keeps its own time, so
      // the stretch lost becomes silence of its length.
      if (++damaged > kMostDamagedInARow) {
        reader->fail(ffmpeg::describe(result));
        done = true;
      }
    } else {
      damaged = 0;
      place(frame.get());
      av_frame_unref(frame.get());
    }
  }
}

void ReaderOutput::Impl::place(AVFrame* decoded) {
  if (!resample) {
    if (const int result = openConverter(resample, decoded, AV_SAMPLE_FMT_S16, outRate, outChannels); result < 0) {
      reader->fail(ffmpeg::describe(result));
      done = true;
      return;
    }
  }
  const std::int64_t pts = decoded->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) return convert(decoded, 0);  // no time of its own: it follows on
  const std::int64_t at = av_rescale_q(pts, timeBase, AVRational{1, outRate}) - startSample;
  const SoundPlacement placement = placeSound(samplesOut + swr_get_delay(resample.get(), outRate), at,
                                              decoded->nb_samples, decoded->sample_rate, outRate);
  if (placement.skip >= decoded->nb_samples) return;  // all of it lies before what is laid
  if (placement.silence > 0) {
    // What the converter holds goes before the silence, and a fresh one
    // starts after it.
    convert(nullptr, 0);
    resample.reset();
    silenceOwed = std::max<std::int64_t>(at - samplesOut, 0);
    waiting.reset(av_frame_alloc());
    if (!waiting) return;
    av_frame_move_ref(waiting.get(), decoded);
    return;
  }
  convert(decoded, placement.skip);
}

// Converts `decoded` from its sample `skip` on (nothing: drains the
// converter) and lays what comes out.
void ReaderOutput::Impl::convert(AVFrame* decoded, int skip) {
  ffmpeg::FramePtr out;
  const int converted = convertSound(resample, decoded, skip, AV_SAMPLE_FMT_S16, outRate, outChannels, out);
  if (converted < 0) {
    reader->fail(ffmpeg::describe(converted));
    done = true;
    return;
  }
  if (converted > 0) lay(std::move(out), converted);
}

// A second of silence at a time, so that a long pause costs no memory.
void ReaderOutput::Impl::laySilence() {
  const std::int64_t samples = std::min<std::int64_t>(silenceOwed, outRate);
  silenceOwed -= samples;
  ffmpeg::FramePtr out(av_frame_alloc());
  AVChannelLayout layout;
  av_channel_layout_default(&layout, outChannels);
  const int allocated =
      out ? allocateSound(out.get(), AV_SAMPLE_FMT_S16, outRate, layout, static_cast<int>(samples)) : AVERROR(ENOMEM);
  av_channel_layout_uninit(&layout);
  if (allocated < 0) {
    reader->fail(ffmpeg::describe(allocated));
    done = true;
    return;
  }
  av_samples_set_silence(out->data, 0, static_cast<int>(samples), outChannels, AV_SAMPLE_FMT_S16);
  lay(std::move(out), samples);
}

// `samples` samples of `sound` as the next stretch, cut at the range's end.
void ReaderOutput::Impl::lay(ffmpeg::FramePtr sound, std::int64_t samples) {
  if (endSample) samples = std::min<std::int64_t>(samples, *endSample - samplesOut);
  if (samples <= 0) return;
  sound->nb_samples = static_cast<int>(samples);
  sound->pts = samplesOut;
  auto sample = std::make_shared<Sample>();
  sample->kind = Sample::Kind::sound;
  sample->time = {samplesOut, outRate};
  samplesOut += samples;
  sample->sound = std::move(sound);
  laid.push_back(SampleBuffer(std::move(sample)));
}

std::shared_ptr<ReaderOutput> ReaderOutput::track(const AssetTrack& track, std::optional<AudioSettings> settings) {
  auto impl = std::make_unique<Impl>();
  impl->kind = settings ? Impl::Kind::sound : Impl::Kind::stored;
  impl->track = track;
  impl->audio = settings;
  return std::shared_ptr<ReaderOutput>(new ReaderOutput(std::move(impl)));
}

std::shared_ptr<ReaderOutput> ReaderOutput::track(const CompositionTrack& track) {
  auto impl = std::make_unique<Impl>();
  impl->kind = Impl::Kind::compositionTrack;
  impl->compositionTrack = &track;
  return std::shared_ptr<ReaderOutput>(new ReaderOutput(std::move(impl)));
}

std::shared_ptr<ReaderOutput> ReaderOutput::audioMix(const AssetTrack& track, const AudioSettings& settings) {
  return ReaderOutput::track(track, settings);
}

std::shared_ptr<ReaderOutput> ReaderOutput::videoComposition(const AssetTrack& track, std::uint32_t pixelFormat,
                                                             const VideoComposition& composition) {
  auto impl = std::make_unique<Impl>();
  impl->kind = Impl::Kind::picture;
  impl->track = track;
  impl->video = composition;
  (void)pixelFormat;  // 4:2:0 video range is all a composition renders here
  return std::shared_ptr<ReaderOutput>(new ReaderOutput(std::move(impl)));
}

ReaderOutput::ReaderOutput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ReaderOutput::~ReaderOutput() = default;

SampleBuffer ReaderOutput::copyNextSampleBuffer() {
  if (!impl_->reader) return {};
  return impl_->next();
}

// ---- the reader's own life ----

std::shared_ptr<AssetReader> AssetReader::create(std::shared_ptr<const Asset> asset, std::string& error) {
  auto impl = std::make_unique<Impl>();
  int result = 0;
  impl->context = asset ? reopen(*asset, result) : nullptr;
  if (!impl->context) {
    error = ffmpeg::describe(asset ? result : AVERROR(EINVAL));
    return nullptr;
  }
  impl->asset = std::move(asset);
  return std::shared_ptr<AssetReader>(new AssetReader(std::move(impl)));
}

std::shared_ptr<AssetReader> AssetReader::create(std::shared_ptr<const Composition> composition, std::string& error) {
  if (!composition || !composition->videoTrack() || composition->videoTrack()->segments().empty()) {
    error = ffmpeg::describe(AVERROR(EINVAL));
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  const auto& first = composition->videoTrack()->segments().front().track;
  impl->timeBase = first.asset->impl().streams[std::size_t(first.index)].timeBase;
  impl->composition = std::move(composition);
  return std::shared_ptr<AssetReader>(new AssetReader(std::move(impl)));
}

AssetReader::AssetReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AssetReader::~AssetReader() = default;

void AssetReader::setTimeRange(TimeRange range) { impl_->range = range; }

void AssetReader::addOutput(std::shared_ptr<ReaderOutput> output) { impl_->outputs.push_back(std::move(output)); }

bool AssetReader::startReading() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->status != ReaderStatus::unknown) return false;
  for (auto& output : impl_->outputs) {
    const int result = output->impl().prepare(*impl_);
    if (result < 0) {
      impl_->failLocked(ffmpeg::describe(result));
      return false;
    }
  }
  impl_->status = ReaderStatus::reading;
  return true;
}

ReaderStatus AssetReader::status() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->status;
}

std::optional<std::string> AssetReader::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error;
}

}  // namespace zem::encoder::media
