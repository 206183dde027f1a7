#include "media/media_input.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "media/ffmpeg/ffmpeg_types.h"
#include "media/ffmpeg/input_flow.h"
#include "media/ffmpeg/sound_conversion.h"
#include "media/ffmpeg/writer_state.h"

namespace zem::encoder::media {

namespace {

// Samples that may wait for the input's thread: a few packets (they are
// small and cheap to hold) keep the muxer fed while the producer reads.
constexpr std::size_t kQueueCapacity = 4;

}  // namespace

struct MediaInput::Impl {
  enum class Kind { passthrough, audio } kind = Kind::passthrough;
  MediaType type = MediaType::video;
  FormatDescription hint;
  AudioSettings settings;
  std::shared_ptr<InputFlow> flow = std::make_shared<InputFlow>(kQueueCapacity);
  std::shared_ptr<WriterState> state;
  AVStream* stream = nullptr;

  // Passthrough: the edits the samples came with (a composition's pieces,
  // in order) and the decode time of the first sample, for the file's edit
  // list. Touched by the producer only, and read once the input's thread
  // has ended.
  std::vector<std::shared_ptr<TrackEdit>> edits;
  std::optional<Time> firstDecodeTime;

  // Sound encoding (on the input's thread).
  ffmpeg::CodecContextPtr encoder;
  ffmpeg::ResampleContextPtr resample;
  ffmpeg::AudioFifoPtr fifo;
  ffmpeg::FramePtr frame;
  ffmpeg::PacketPtr packet;
  std::int64_t encoded = 0;  // samples handed to the encoder

  int openAudio(AVFormatContext* container);
  int takeSound(const AVFrame* sound);
  int convert(const AVFrame* sound);
  int encodeWholeFrames();
  int encodeFromFifo(int samples);
  int drain();
  int finishSound();
};

int MediaInput::Impl::openAudio(AVFormatContext* container) {
  const bool aac = settings.format == AudioFormatID::mpeg4AAC;
  const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE);
  if (!codec) return AVERROR_ENCODER_NOT_FOUND;
  encoder.reset(avcodec_alloc_context3(codec));
  frame.reset(av_frame_alloc());
  packet.reset(av_packet_alloc());
  if (!encoder || !frame || !packet) return AVERROR(ENOMEM);
  AVCodecContext* context = encoder.get();
  context->sample_rate = settings.sampleRate.value_or(48000);
  av_channel_layout_default(&context->ch_layout, settings.channels.value_or(2));
  context->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  context->time_base = {1, context->sample_rate};
  if (aac && settings.bitRate) context->bit_rate = *settings.bitRate;
  if (container->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int result = avcodec_open2(context, codec, nullptr);
  if (result < 0) return result;
  // PCM takes frames of any length; it gets them a thousand samples at a time.
  if (context->frame_size <= 0) context->frame_size = 1024;
  fifo.reset(av_audio_fifo_alloc(context->sample_fmt, context->ch_layout.nb_channels, context->frame_size));
  if (!fifo) return AVERROR(ENOMEM);
  stream = avformat_new_stream(container, nullptr);
  if (!stream) return AVERROR(ENOMEM);
  result = avcodec_parameters_from_context(stream->codecpar, context);
  if (result < 0) return result;
  stream->time_base = context->time_base;
  return 0;
}

// Converts one stretch of sound (nothing: what the converter still holds)
// and encodes every whole frame. The reader has laid the stretches one
// after another from the movie's start, so they need no placing here.
int MediaInput::Impl::takeSound(const AVFrame* sound) {
  const int result = convert(sound);
  return result < 0 ? result : encodeWholeFrames();
}

// Converts `sound` into the queue of samples waiting for the encoder.
int MediaInput::Impl::convert(const AVFrame* sound) {
  AVCodecContext* context = encoder.get();
  ffmpeg::FramePtr converted;
  const int got = convertSound(resample, sound, 0, context->sample_fmt, context->sample_rate,
                               context->ch_layout.nb_channels, converted);
  if (got <= 0) return got;
  if (av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(converted->data), got) < got) return AVERROR(ENOMEM);
  return 0;
}

int MediaInput::Impl::encodeWholeFrames() {
  while (av_audio_fifo_size(fifo.get()) >= encoder->frame_size) {
    int result = encodeFromFifo(encoder->frame_size);
    if (result < 0) return result;
  }
  return 0;
}

int MediaInput::Impl::encodeFromFifo(int samples) {
  AVCodecContext* context = encoder.get();
  av_frame_unref(frame.get());
  int result = allocateSound(frame.get(), context->sample_fmt, context->sample_rate, context->ch_layout, samples);
  if (result < 0) return result;
  if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), samples) < samples) return AVERROR_BUG;
  frame->pts = encoded;
  encoded += samples;
  result = avcodec_send_frame(context, frame.get());
  if (result < 0) return result;
  return drain();
}

int MediaInput::Impl::drain() {
  for (;;) {
    int result = avcodec_receive_packet(encoder.get(), packet.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
    if (result < 0) return result;
    result = state->writePacket(packet.get(), encoder->time_base, stream);
    av_packet_unref(packet.get());
    if (result < 0) return result;
  }
}

int MediaInput::Impl::finishSound() {
  if (resample) {
    int result = takeSound(nullptr);  // what the converter still holds
    if (result < 0) return result;
  }
  if (const int left = av_audio_fifo_size(fifo.get()); left > 0) {
    int result = encodeFromFifo(left);  // a short last frame (AAC and PCM both take one)
    if (result < 0) return result;
  }
  int result = avcodec_send_frame(encoder.get(), nullptr);
  if (result < 0 && result != AVERROR_EOF) return result;
  return drain();
}

std::shared_ptr<MediaInput> MediaInput::passthrough(MediaType type, FormatDescription formatHint) {
  auto impl = std::make_unique<Impl>();
  impl->kind = Impl::Kind::passthrough;
  impl->type = type;
  impl->hint = std::move(formatHint);
  return std::shared_ptr<MediaInput>(new MediaInput(std::move(impl)));
}

std::shared_ptr<MediaInput> MediaInput::audio(const AudioSettings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->kind = Impl::Kind::audio;
  impl->type = MediaType::audio;
  impl->settings = settings;
  return std::shared_ptr<MediaInput>(new MediaInput(std::move(impl)));
}

MediaInput::MediaInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaInput::~MediaInput() { close(); }

bool MediaInput::isReadyForMoreMediaData() const { return impl_->flow->ready(); }

bool MediaInput::appendSampleBuffer(const SampleBuffer& sampleBuffer) {
  const std::shared_ptr<Sample>& sample = sampleBuffer.sample();
  if (!sample || !impl_->state) return false;
  Impl* input = impl_.get();
  if (impl_->kind == Impl::Kind::passthrough) {
    if (sample->kind != Sample::Kind::packet) return false;
    std::shared_ptr<AVPacket> packet(av_packet_clone(sample->packet.get()), [](AVPacket* p) { av_packet_free(&p); });
    if (!packet) return false;
    const AVRational timeBase = sample->timeBase;
    if (sample->edit && (impl_->edits.empty() || impl_->edits.back() != sample->edit))
      impl_->edits.push_back(sample->edit);
    if (!impl_->firstDecodeTime)
      impl_->firstDecodeTime = timeOf(packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts, timeBase);
    return impl_->flow->push(
        [input, packet, timeBase] { return input->state->writePacket(packet.get(), timeBase, input->stream); },
        seconds(sample->time));
  }
  if (sample->kind != Sample::Kind::sound) return false;
  std::shared_ptr<Sample> held = sample;
  return impl_->flow->push([input, held] { return input->takeSound(held->sound.get()); }, seconds(sample->time));
}

void MediaInput::markAsFinished() {
  Impl* input = impl_.get();
  const bool sound = impl_->kind == Impl::Kind::audio && impl_->encoder;
  impl_->flow->finish(sound ? InputFlow::Work([input] { return input->finishSound(); }) : nullptr);
}

void MediaInput::requestMediaDataWhenReadyOnQueue(SerialQueue& queue, std::function<void()> block) {
  impl_->flow->request(queue, std::move(block));
}

int MediaInput::open(Container& container, std::shared_ptr<WriterState> state) {
  impl_->state = state;
  impl_->flow->attach(std::move(state));
  AVFormatContext* context = container.context.get();
  if (impl_->kind == Impl::Kind::audio) return impl_->openAudio(context);
  if (!impl_->hint) return AVERROR(EINVAL);
  impl_->stream = avformat_new_stream(context, nullptr);
  if (!impl_->stream) return AVERROR(ENOMEM);
  int result = avcodec_parameters_copy(impl_->stream->codecpar, impl_->hint->parameters.get());
  if (result < 0) return result;
  // The samples keep their codec's tag ('hvc1', 'apch' ...) where the
  // container knows it for that codec; otherwise the container's own.
  unsigned tag = 0;
  if (!av_codec_get_tag2(context->oformat->codec_tag, impl_->stream->codecpar->codec_id, &tag) ||
      !avformat_query_codec(context->oformat, impl_->stream->codecpar->codec_id, FF_COMPLIANCE_NORMAL))
    impl_->stream->codecpar->codec_tag = 0;
  impl_->stream->time_base = impl_->hint->timeBase;
  return 0;
}

int MediaInput::completeFile(const std::string& path) {
  const Impl& input = *impl_;
  if (input.kind != Impl::Kind::passthrough || input.edits.empty() || !input.firstDecodeTime || !input.stream) return 0;
  // Samples that lie where they are shown need no edits beyond the muxer's.
  const bool asTheyLie = std::all_of(input.edits.begin(), input.edits.end(),
                                     [](const auto& edit) { return !edit->moved && !edit->overruns; });
  if (asTheyLie) return 0;
  std::vector<TrackEdit> edits;
  for (const auto& edit : input.edits) edits.push_back(*edit);
  return writeEditList(path, input.stream->index, edits, *input.firstDecodeTime);
}

void MediaInput::start() { impl_->flow->start(); }

void MediaInput::waitUntilFinished() { impl_->flow->waitUntilFinished(); }

void MediaInput::close() { impl_->flow->close(); }

}  // namespace zem::encoder::media
