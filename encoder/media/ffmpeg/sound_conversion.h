// Sound on its way from a decoder or a reader to an encoder: converted to
// the rate, channels and sample format asked for, and laid on its own
// timeline, so that a source that starts late, pauses, or loses a damaged
// stretch keeps every sound at its time.
#pragma once

#include <cstdint>

#include "common/ffmpeg/ffmpeg_support.h"

namespace zem::encoder::media {

// The most channels a converter mixes (FFmpeg's resampler takes 64).
inline constexpr int kMostMixedChannels = 64;

// A converter from the sound of `from` (its format, rate and channel
// layout) to `format` at `rate` with the default layout of `channels`.
// Channels without a layout FFmpeg can mix from (more than 8 but for 16 and
// 24, or positions it has no rule for) are mixed evenly into every output
// channel. Gives 0 or an FFmpeg error code.
int openConverter(ffmpeg::ResampleContextPtr& converter, const AVFrame* from, AVSampleFormat format, int rate,
                  int channels);

// Converts `from` from its sample `skip` on (nothing: what the converter
// still holds) to `format` at `rate` with the default layout of `channels`,
// opening `converter` for the first sound it is given. Gives the number of
// samples converted into `out` (0: none yet) or an FFmpeg error code.
int convertSound(ffmpeg::ResampleContextPtr& converter, const AVFrame* from, int skip, AVSampleFormat format, int rate,
                 int channels, ffmpeg::FramePtr& out);

// Pauses and overlaps shorter than this (in seconds) are left as they are:
// time stamps rounded to a millisecond, as some containers keep them,
// never move the sound.
inline constexpr double kSoundTolerance = 0.01;

// Where the next stretch of sound goes against what has been laid so far.
struct SoundPlacement {
  std::int64_t silence = 0;  // output samples of silence to lay before it
  int skip = 0;              // its first samples (input samples) to leave out, as they lie before what is laid
};
// `laid`: where the sound laid so far ends, and `at`: where the stretch
// belongs, both in output samples; the stretch holds `samples` samples at
// `inRate`.
SoundPlacement placeSound(std::int64_t laid, std::int64_t at, int samples, int inRate, int outRate);

}  // namespace zem::encoder::media
