#include "media/asset_reader.h"

#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <set>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "media/ffmpeg/ffmpeg_types.h"
#include "media/ffmpeg/picture_renderer.h"

namespace zem::media {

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
  // piece's time base.
  std::size_t segment = 0;
  ffmpeg::InputPtr segmentContext;
  AVRational timeBase{1, 1};
  std::int64_t lastDts = AV_NOPTS_VALUE;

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

  // The next packet of `stream`, or nothing at its end (or after a failure).
  ffmpeg::PacketPtr next(int stream) {
    std::lock_guard lock(mutex);
    if (status != ReaderStatus::reading) return nullptr;
    return composition ? nextOfComposition() : nextOfAsset(stream);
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
        continue;
      }
      if (result < 0) {
        failLocked(ffmpeg::describe(result));
        return nullptr;
      }
      if (packet->stream_index != piece.track.index) continue;
      const AVRational from = segmentContext->streams[piece.track.index]->time_base;
      // The piece's range, moved to its place: the samples themselves stay
      // as stored.
      const std::int64_t end = valueIn(add(piece.source.start, piece.source.duration), from);
      if (packet->pts != AV_NOPTS_VALUE && packet->pts >= end) continue;
      const std::int64_t shift = valueIn(piece.at, timeBase) - valueIn(piece.source.start, timeBase);
      av_packet_rescale_ts(packet.get(), from, timeBase);
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
      if (packet->dts != AV_NOPTS_VALUE) {
        packet->dts += shift;
        // Rounding between time bases must never let decoding order step back.
        if (lastDts != AV_NOPTS_VALUE && packet->dts <= lastDts) packet->dts = lastDts + 1;
        lastDts = packet->dts;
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
  // counted from 0, cut at the reader's time range.
  ffmpeg::ResampleContextPtr resample;
  int outRate = 0, outChannels = 0;
  std::int64_t samplesOut = 0;
  std::optional<std::int64_t> endSample;

  // Pictures.
  std::unique_ptr<PictureRenderer> renderer;

  int prepare(AssetReader::Impl& owner);
  SampleBuffer next();
  SampleBuffer nextDecoded();
  SampleBuffer soundOf(AVFrame* decoded);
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
    if (outRate <= 0 || outChannels <= 0) return AVERROR_INVALIDDATA;
    if (owner.range) endSample = valueIn(add(owner.range->start, owner.range->duration), AVRational{1, outRate});
  } else {
    renderer = std::make_unique<PictureRenderer>(video);
  }
  return 0;
}

SampleBuffer ReaderOutput::Impl::next() {
  if (done) return {};
  if (kind == Kind::stored || kind == Kind::compositionTrack) {
    ffmpeg::PacketPtr packet = reader->next(stream);
    if (!packet) {
      done = true;
      return {};
    }
    auto sample = std::make_shared<Sample>();
    sample->kind = Sample::Kind::packet;
    sample->timeBase = kind == Kind::compositionTrack ? reader->timeBase : timeBase;
    sample->time = timeOf(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, sample->timeBase);
    sample->packet = std::move(packet);
    return SampleBuffer(std::move(sample));
  }
  return nextDecoded();
}

SampleBuffer ReaderOutput::Impl::nextDecoded() {
  for (;;) {
    int result = avcodec_receive_frame(decoder.get(), frame.get());
    if (result == 0) {
      SampleBuffer sample;
      if (kind == Kind::sound) {
        sample = soundOf(frame.get());
      } else {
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
        sample = SampleBuffer(std::move(rendered));
      }
      av_frame_unref(frame.get());
      if (sample) return sample;
      if (done) return {};
      continue;
    }
    if (result == AVERROR_EOF) {
      if (kind == Kind::sound && !done) {
        SampleBuffer rest = soundOf(nullptr);  // what the converter still holds
        done = true;
        return rest;
      }
      done = true;
      return {};
    }
    if (result != AVERROR(EAGAIN)) {
      reader->fail(ffmpeg::describe(result));
      done = true;
      return {};
    }
    if (draining) {
      done = true;
      return {};
    }
    ffmpeg::PacketPtr packet = reader->next(stream);
    if (!packet && reader->failed()) {
      done = true;
      return {};
    }
    result = avcodec_send_packet(decoder.get(), packet.get());  // no packet: drain the decoder
    if (!packet) draining = true;
    if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
      reader->fail(ffmpeg::describe(result));
      done = true;
      return {};
    }
  }
}

SampleBuffer ReaderOutput::Impl::soundOf(AVFrame* decoded) {
  if (endSample && samplesOut >= *endSample) {
    done = true;
    return {};
  }
  if (!resample) {
    if (!decoded) return {};
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChannels);
    SwrContext* made = nullptr;
    int result = swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_S16, outRate, const_cast<AVChannelLayout*>(&decoded->ch_layout),
                                     static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    resample.reset(made);
    if (result >= 0) result = swr_init(made);
    if (result < 0) {
      reader->fail(ffmpeg::describe(result));
      done = true;
      return {};
    }
  }
  const int inSamples = decoded ? decoded->nb_samples : 0;
  const int room = swr_get_out_samples(resample.get(), inSamples);
  if (room <= 0) return {};
  ffmpeg::FramePtr out(av_frame_alloc());
  AVChannelLayout layout;
  av_channel_layout_default(&layout, outChannels);
  if (!out || allocateSound(out.get(), AV_SAMPLE_FMT_S16, outRate, layout, room) < 0) return {};
  const int converted =
      swr_convert(resample.get(), out->data, room, decoded ? const_cast<const std::uint8_t**>(decoded->extended_data) : nullptr,
                  inSamples);
  if (converted <= 0) {
    if (converted < 0) reader->fail(ffmpeg::describe(converted));
    return {};
  }
  std::int64_t kept = converted;
  if (endSample) kept = std::min<std::int64_t>(kept, *endSample - samplesOut);
  out->nb_samples = int(kept);
  out->pts = samplesOut;
  auto sample = std::make_shared<Sample>();
  sample->kind = Sample::Kind::sound;
  sample->time = {samplesOut, outRate};
  samplesOut += kept;
  sample->sound = std::move(out);
  return SampleBuffer(std::move(sample));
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
  impl->timeBase = first.asset->impl().context->streams[first.index]->time_base;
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

}  // namespace zem::media
