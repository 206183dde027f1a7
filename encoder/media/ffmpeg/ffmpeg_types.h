// What the media layer's public types are on FFmpeg. Included by the
// layer's implementation only.
#pragma once

#include <memory>

#include "common/ffmpeg/ffmpeg_support.h"
#include "media/pixel_buffer.h"

namespace zem::media {

// A pixel buffer's picture is an AVFrame.
inline AVFrame* avFrame(const PixelBuffer& buffer) { return reinterpret_cast<AVFrame*>(buffer.frame()); }
inline PixelBuffer pixelBuffer(AVFrame* frame) { return PixelBuffer(reinterpret_cast<Frame*>(frame)); }

// A pool of pictures in any of FFmpeg's pixel formats.
std::shared_ptr<PixelBufferPool> makePixelBufferPool(AVPixelFormat format, int width, int height);

// What a movie writer writes: the muxer's context with the file it opened.
struct Container {
  ffmpeg::OutputPtr context;
};

}  // namespace zem::media
