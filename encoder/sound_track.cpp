#include "sound_track.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include "source_file.h"

namespace zem::encoder {

namespace {

constexpr int kRate = 48000, kChannels = 2;
// Pauses and overlaps shorter than this (in seconds) are left as they are:
// time stamps rounded to a millisecond, as some containers keep them, never
// move the sound.
constexpr double kTolerance = 0.01;
// A decoder that gives nothing but errors has no sound left to give.
constexpr int kMostDamagedInARow = 1000;

// Where the next stretch of sound goes against what has been laid so far:
// `laid`, where that ends, and `at`, where the stretch belongs, both in
// output samples; the stretch holds `samples` samples at `inRate`.
struct Placement {
  std::int64_t silence = 0;  // output samples of silence to lay before it
  int skip = 0;              // its first samples (input samples) to leave out, as they lie before what is laid
};

Placement placeSound(std::int64_t laid, std::int64_t at, int samples, int inRate) {
  Placement placement;
  const auto tolerance = static_cast<std::int64_t>(kRate * kTolerance);
  const std::int64_t off = at - laid;
  if (off > tolerance) {
    placement.silence = off;
  } else if (off < -tolerance) {
    placement.skip = static_cast<int>(std::min<std::int64_t>(samples, av_rescale(-off, inRate, kRate)));
  }
  return placement;
}

int allocateSound(AVFrame* frame, AVSampleFormat format, int samples) {
  frame->format = format;
  frame->sample_rate = kRate;
  av_channel_layout_default(&frame->ch_layout, kChannels);
  frame->nb_samples = samples;
  return av_frame_get_buffer(frame, 0);
}

// The frame's layout as the converter is to read it: a count without
// positions gets FFmpeg's default layout for that count where there is one.
void layoutOf(const AVFrame* frame, AVChannelLayout& layout) {
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
    av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
}

int makeConverter(ffmpeg::ResampleContextPtr& converter, const AVFrame* from, const AVChannelLayout& inLayout,
                  AVSampleFormat format, const AVChannelLayout& outLayout, bool even) {
  SwrContext* made = nullptr;
  // FFmpeg 5.1 takes the layouts as not const; it only copies them.
  int result = swr_alloc_set_opts2(&made, const_cast<AVChannelLayout*>(&outLayout), format, kRate,
                                   const_cast<AVChannelLayout*>(&inLayout), static_cast<AVSampleFormat>(from->format),
                                   from->sample_rate, 0, nullptr);
  converter.reset(made);
  if (result < 0) return result;
  if (even) {
    // Every input channel into every output channel alike, at a level that
    // cannot clip (as FFmpeg's own mixes into integer samples).
    const int in = inLayout.nb_channels, out = outLayout.nb_channels;
    std::vector<double> matrix(static_cast<std::size_t>(in) * out, 1.0 / in);
    result = swr_set_matrix(made, matrix.data(), in);
    if (result < 0) return result;
  }
  return swr_init(made);
}

// A converter from the sound of `from` to the encoder's format at 48 kHz
// stereo. Channels without a layout FFmpeg can mix from (more than 8 but
// for 16 and 24, or positions it has no rule for) are mixed evenly.
int openConverter(SoundTrack& track, const AVFrame* from) {
  const int count = from->ch_layout.nb_channels;
  if (count <= 0 || count > kMostMixedChannels) return AVERROR(EINVAL);
  AVChannelLayout inLayout{}, outLayout{};
  layoutOf(from, inLayout);
  av_channel_layout_default(&outLayout, kChannels);
  int result = makeConverter(track.converter, from, inLayout, track.encoder->sample_fmt, outLayout, false);
  if (result < 0) {
    // No rule to mix these channels by: an even mix, of channels taken as
    // having no positions.
    av_channel_layout_uninit(&inLayout);
    inLayout.order = AV_CHANNEL_ORDER_UNSPEC;
    inLayout.nb_channels = count;
    result = makeConverter(track.converter, from, inLayout, track.encoder->sample_fmt, outLayout, true);
  }
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (result < 0) track.converter.reset();
  return result;
}

// The sample planes of `frame` from its sample `skip` on, as a converter
// takes them.
std::vector<const std::uint8_t*> samplesFrom(const AVFrame* frame, int skip) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const int bytes = av_get_bytes_per_sample(format);
  const int channels = frame->ch_layout.nb_channels;
  std::vector<const std::uint8_t*> planes;
  if (av_sample_fmt_is_planar(format)) {
    for (int c = 0; c < channels; ++c) planes.push_back(frame->extended_data[c] + std::ptrdiff_t(skip) * bytes);
  } else {
    planes.push_back(frame->extended_data[0] + std::ptrdiff_t(skip) * bytes * channels);
  }
  return planes;
}

bool failReading(SoundTrack& track, int code) {
  track.readFailure = code;
  return false;
}

bool failWriting(SoundTrack& track, int code) {
  track.writeFailure = code;
  return false;
}

// Encodes `samples` samples from the waiting ones.
bool encodeWaiting(SoundTrack& track, int samples) {
  av_frame_unref(track.frame.get());
  int result = allocateSound(track.frame.get(), track.encoder->sample_fmt, samples);
  if (result < 0) return failWriting(track, result);
  if (av_audio_fifo_read(track.waiting.get(), reinterpret_cast<void**>(track.frame->data), samples) < samples)
    return failWriting(track, AVERROR_BUG);
  track.frame->pts = track.encoded;
  track.encoded += samples;
  result = encodeInto(*track.movie, track.encoder.get(), track.stream, track.frame.get());
  return result < 0 ? failWriting(track, result) : true;
}

// `samples` samples of `sound` as the next stretch, cut at the end; every
// whole frame of the encoder's is encoded at once.
bool lay(SoundTrack& track, const AVFrame* sound, std::int64_t samples) {
  if (track.end) samples = std::min<std::int64_t>(samples, *track.end - track.laid);
  if (samples <= 0) return true;
  if (av_audio_fifo_write(track.waiting.get(), reinterpret_cast<void**>(const_cast<std::uint8_t**>(sound->data)),
                          int(samples)) < samples)
    return failReading(track, AVERROR(ENOMEM));
  track.laid += samples;
  while (av_audio_fifo_size(track.waiting.get()) >= track.encoder->frame_size)
    if (!encodeWaiting(track, track.encoder->frame_size)) return false;
  return true;
}

// A second of silence at a time, so that a long pause costs no memory.
bool laySilence(SoundTrack& track, std::int64_t samples) {
  ffmpeg::FramePtr silence(av_frame_alloc());
  if (!silence) return failReading(track, AVERROR(ENOMEM));
  while (samples > 0 && !soundEnded(track)) {
    const int now = static_cast<int>(std::min<std::int64_t>(samples, kRate));
    av_frame_unref(silence.get());
    if (const int result = allocateSound(silence.get(), track.encoder->sample_fmt, now); result < 0)
      return failReading(track, result);
    av_samples_set_silence(silence->data, 0, now, kChannels, track.encoder->sample_fmt);
    if (!lay(track, silence.get(), now)) return false;
    samples -= now;
  }
  return true;
}

// Converts `decoded` from its sample `skip` on (nothing: what the converter
// still holds) and lays what comes out.
bool convert(SoundTrack& track, const AVFrame* decoded, int skip) {
  if (!track.converter) {
    if (!decoded) return true;
    if (const int result = openConverter(track, decoded); result < 0) return failReading(track, result);
  }
  const int inSamples = decoded ? decoded->nb_samples - skip : 0;
  const int room = swr_get_out_samples(track.converter.get(), inSamples);
  if (room <= 0) return true;
  ffmpeg::FramePtr out(av_frame_alloc());
  const int allocated = out ? allocateSound(out.get(), track.encoder->sample_fmt, room) : AVERROR(ENOMEM);
  if (allocated < 0) return failReading(track, allocated);
  std::vector<const std::uint8_t*> in;
  if (decoded) in = samplesFrom(decoded, skip);
  const int got = swr_convert(track.converter.get(), out->data, room, decoded ? in.data() : nullptr, inSamples);
  if (got < 0) return failReading(track, got);
  return lay(track, out.get(), got);
}

// Lays one decoded stretch at its own time.
bool place(SoundTrack& track, const AVFrame* decoded) {
  if (!track.converter) {
    if (const int result = openConverter(track, decoded); result < 0) return failReading(track, result);
  }
  const std::int64_t pts = decoded->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) return convert(track, decoded, 0);  // no time of its own: it follows on
  const std::int64_t at = av_rescale_q(pts, track.sourceTimeBase, AVRational{1, kRate});
  const Placement placement = placeSound(track.laid + swr_get_delay(track.converter.get(), kRate), at,
                                         decoded->nb_samples, decoded->sample_rate);
  if (placement.skip >= decoded->nb_samples) return true;  // all of it lies before what is laid
  if (placement.silence > 0) {
    // What the converter holds goes before the silence, and a fresh one
    // starts after it.
    if (!convert(track, nullptr, 0)) return false;
    track.converter.reset();
    if (!laySilence(track, std::max<std::int64_t>(at - track.laid, 0))) return false;
    return convert(track, decoded, 0);
  }
  return convert(track, decoded, placement.skip);
}

}  // namespace

bool isMixable(const AVCodecParameters* sound) {
  const int channels = sound->ch_layout.nb_channels;
  return avcodec_find_decoder(sound->codec_id) && channels >= 1 && channels <= kMostMixedChannels;
}

int openSoundSource(SoundTrack& track, const AVStream* source, std::optional<std::int64_t> end) {
  track.decoded.reset(av_frame_alloc());
  if (!track.decoded) return AVERROR(ENOMEM);
  if (const int result = openDecoder(source, track.decoder); result < 0) return result;
  if (track.decoder->sample_rate <= 0) return AVERROR_INVALIDDATA;
  track.sourceTimeBase = source->time_base;
  if (end) track.end = av_rescale(*end, kRate, AV_TIME_BASE);
  return 0;
}

int openSoundCoding(SoundTrack& track, const SoundCoding& coding, MovieFile& movie) {
  const AVCodec* codec = avcodec_find_encoder(coding.aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE);
  if (!codec) return AVERROR_ENCODER_NOT_FOUND;
  track.encoder.reset(avcodec_alloc_context3(codec));
  track.frame.reset(av_frame_alloc());
  if (!track.encoder || !track.frame) return AVERROR(ENOMEM);
  AVCodecContext* encoder = track.encoder.get();
  encoder->sample_rate = kRate;
  av_channel_layout_default(&encoder->ch_layout, kChannels);
  encoder->sample_fmt = coding.aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  encoder->time_base = {1, kRate};
  if (coding.aac) encoder->bit_rate = coding.bitRate;
  if (movie.muxer->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int result = avcodec_open2(encoder, codec, nullptr);
  if (result < 0) return result;
  // PCM takes frames of any length; it gets them a thousand samples at a time.
  if (encoder->frame_size <= 0) encoder->frame_size = 1024;
  track.waiting.reset(av_audio_fifo_alloc(encoder->sample_fmt, kChannels, encoder->frame_size));
  track.stream = avformat_new_stream(movie.muxer.get(), nullptr);
  if (!track.waiting || !track.stream) return AVERROR(ENOMEM);
  result = avcodec_parameters_from_context(track.stream->codecpar, encoder);
  if (result < 0) return result;
  track.stream->time_base = encoder->time_base;
  track.movie = &movie;
  return 0;
}

bool takeSound(SoundTrack& track, const AVPacket* packet) {
  if (track.readFailure || track.writeFailure) return false;
  if (soundEnded(track)) return true;
  int result = avcodec_send_packet(track.decoder.get(), packet);
  if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
    // A damaged packet: skipped. The next good one keeps its own time, so
    // the stretch lost becomes silence of its length.
    return ++track.damagedInARow > kMostDamagedInARow ? failReading(track, result) : true;
  }
  for (;;) {
    result = avcodec_receive_frame(track.decoder.get(), track.decoded.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) {
      if (++track.damagedInARow > kMostDamagedInARow) return failReading(track, result);
      continue;
    }
    track.damagedInARow = 0;
    const bool placed = place(track, track.decoded.get());
    av_frame_unref(track.decoded.get());
    if (!placed) return false;
  }
}

bool soundEnded(const SoundTrack& track) { return track.end && track.laid >= *track.end; }

std::int64_t soundLaidUntil(const SoundTrack& track) { return av_rescale(track.laid, AV_TIME_BASE, kRate); }

bool finishSound(SoundTrack& track) {
  if (!takeSound(track, nullptr) || !convert(track, nullptr, 0)) return false;
  // A short last frame: AAC and PCM both take one.
  if (const int left = av_audio_fifo_size(track.waiting.get()); left > 0 && !encodeWaiting(track, left)) return false;
  const int result = encodeInto(*track.movie, track.encoder.get(), track.stream, nullptr);
  return result < 0 ? failWriting(track, result) : true;
}

}  // namespace zem::encoder
