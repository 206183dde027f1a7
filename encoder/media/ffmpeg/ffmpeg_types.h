// What the media layer's public types are on FFmpeg. Included by the
// layer's implementation only.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "common/ffmpeg/ffmpeg_support.h"
#include "media/asset.h"
#include "media/composition.h"
#include "media/ffmpeg/edit_list.h"
#include "media/pixel_buffer.h"
#include "media/sample_buffer.h"

namespace zem::encoder::media {

// A pixel buffer's picture is an AVFrame.
inline AVFrame* avFrame(const PixelBuffer& buffer) { return reinterpret_cast<AVFrame*>(buffer.frame()); }
inline PixelBuffer pixelBuffer(AVFrame* frame) { return PixelBuffer(reinterpret_cast<Frame*>(frame)); }

// A pool of pictures in any of FFmpeg's pixel formats.
std::shared_ptr<PixelBufferPool> makePixelBufferPool(AVPixelFormat format, int width, int height);

// What a movie writer writes: the muxer's context with the file it opened.
struct Container {
  ffmpeg::OutputPtr context;
};

// A track's format: its codec parameters and the time base of its samples.
struct Format {
  ffmpeg::CodecParametersPtr parameters;
  AVRational timeBase{1, 1};
};

// A sample: a stored packet (times in `timeBase`), decoded sound (an
// interleaved frame, times in its sample rate), or a picture.
struct Sample {
  enum class Kind { packet, sound, picture } kind = Kind::packet;
  ffmpeg::PacketPtr packet;
  AVRational timeBase{1, 1};
  ffmpeg::FramePtr sound;
  PixelBuffer picture;
  Time time;  // presentation
  // Of a composition's packet: how its piece's samples are shown (the
  // packet's own times are where they lie in the media).
  std::shared_ptr<TrackEdit> edit;
};

// What loading an asset found. The file itself is closed again: a join
// loads every piece before it reads any, and an open piece (its descriptor,
// its demuxer and what probing decoded, about 270 kB) kept for the whole run
// would make descriptors and memory grow with the number of pieces.
struct Asset::Impl {
  struct Stream {
    ffmpeg::CodecParametersPtr parameters;
    AVRational timeBase{1, 1};
    int disposition = 0;
    std::optional<std::array<std::int32_t, 9>> displayMatrix;
  };
  std::string path;
  std::vector<Stream> streams;
  std::optional<Time> duration;
};

// Opens the file at `path` again for reading what `asset` found there. A
// container whose header declares every stream (MPEG-4, QuickTime, WAV)
// takes the streams' parameters the asset's load found instead of being
// probed again: probing decodes the first frames, about 15 ms a 1080p piece
// against 3 ms to copy its bytes. Gives 0 or an FFmpeg error in `result`.
ffmpeg::InputPtr reopen(const Asset& asset, int& result);

// A sound frame of `samples` samples with its buffers. Gives 0 or an FFmpeg
// error code.
int allocateSound(AVFrame* frame, AVSampleFormat format, int rate, const AVChannelLayout& layout, int samples);

inline Time timeOf(std::int64_t value, AVRational timeBase) {
  // Time keeps a 32-bit timescale: time bases past it are rounded to
  // microseconds.
  if (timeBase.num == 1 && timeBase.den > 0) return {value, timeBase.den};
  return {av_rescale_q(value, timeBase, AVRational{1, 1000000}), 1000000};
}

inline std::int64_t valueIn(Time time, AVRational timeBase) {
  return av_rescale_q(time.value, AVRational{1, time.timescale}, timeBase);
}

}  // namespace zem::encoder::media
