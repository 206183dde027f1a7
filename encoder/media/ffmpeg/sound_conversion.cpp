#include "media/ffmpeg/sound_conversion.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "media/ffmpeg/ffmpeg_types.h"

namespace zem::encoder::media {

namespace {

// The frame's layout as the converter is to read it: a count without
// positions gets FFmpeg's default layout for that count where there is one.
void layoutOf(const AVFrame* frame, AVChannelLayout& layout) {
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    return;
  }
  if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
    av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
}

int make(ffmpeg::ResampleContextPtr& converter, const AVFrame* from, const AVChannelLayout& inLayout,
         AVSampleFormat format, int rate, const AVChannelLayout& outLayout, bool even) {
  SwrContext* made = nullptr;
  // FFmpeg 5.1 takes the layouts as not const; it only copies them.
  int result = swr_alloc_set_opts2(&made, const_cast<AVChannelLayout*>(&outLayout), format, rate,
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

}  // namespace

int openConverter(ffmpeg::ResampleContextPtr& converter, const AVFrame* from, AVSampleFormat format, int rate,
                  int channels) {
  const int count = from->ch_layout.nb_channels;
  if (count <= 0 || count > kMostMixedChannels) return AVERROR(EINVAL);
  AVChannelLayout inLayout{}, outLayout{};
  layoutOf(from, inLayout);
  av_channel_layout_default(&outLayout, channels);
  int result = make(converter, from, inLayout, format, rate, outLayout, false);
  if (result < 0) {
    // No rule to mix these channels by: an even mix. The input is then
    // taken as channels without positions.
    av_channel_layout_uninit(&inLayout);
    inLayout.order = AV_CHANNEL_ORDER_UNSPEC;
    inLayout.nb_channels = count;
    result = make(converter, from, inLayout, format, rate, outLayout, true);
  }
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (result < 0) converter.reset();
  return result;
}

int convertSound(ffmpeg::ResampleContextPtr& converter, const AVFrame* from, int skip, AVSampleFormat format, int rate,
                 int channels, ffmpeg::FramePtr& out) {
  if (!converter) {
    if (!from) return 0;
    if (const int result = openConverter(converter, from, format, rate, channels); result < 0) return result;
  }
  const int inSamples = from ? from->nb_samples - skip : 0;
  const int room = swr_get_out_samples(converter.get(), inSamples);
  if (room <= 0) return 0;
  out.reset(av_frame_alloc());
  if (!out) return AVERROR(ENOMEM);
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  const int allocated = allocateSound(out.get(), format, rate, layout, room);
  av_channel_layout_uninit(&layout);
  if (allocated < 0) return allocated;
  std::vector<const std::uint8_t*> in;
  if (from) in = samplesFrom(from, skip);
  return swr_convert(converter.get(), out->data, room, from ? in.data() : nullptr, inSamples);
}

SoundPlacement placeSound(std::int64_t laid, std::int64_t at, int samples, int inRate, int outRate) {
  SoundPlacement placement;
  const std::int64_t tolerance = static_cast<std::int64_t>(outRate * kSoundTolerance);
  const std::int64_t off = at - laid;
  if (off > tolerance) {
    placement.silence = off;
  } else if (off < -tolerance) {
    placement.skip = static_cast<int>(std::min<std::int64_t>(samples, av_rescale(-off, inRate, outRate)));
  }
  return placement;
}

}  // namespace zem::encoder::media
