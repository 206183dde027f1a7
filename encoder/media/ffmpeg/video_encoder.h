// An FFmpeg encoder opened for one video input's settings: it converts the
// pictures it is given (BGRA screen pixels) to the codec's pixel format and
// colour matrix, encodes them and hands the packets to the writer.
//
// Threads: opened by the writer's thread; then `prepare` runs on the thread
// that appends the frames and everything else on the input's encoding
// thread, so that converting one frame overlaps encoding the one before.
#pragma once

#include <memory>

#include "media/ffmpeg/ffmpeg_types.h"
#include "media/pixel_buffer.h"
#include "media/video_settings.h"

namespace zem::encoder::media {

class WriterState;

class VideoEncoder {
 public:
  // Opens the encoder the settings name and adds its stream to
  // `container`. Gives an FFmpeg error code (below 0) when it cannot.
  static int open(const VideoSettings& settings, AVFormatContext* container, std::unique_ptr<VideoEncoder>& encoder);
  ~VideoEncoder() = default;
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Presentation times are counted in this unit: one frame at the expected
  // frame rate.
  AVRational timeBase() const;

  // The picture in the codec's pixel format, colour matrix and coded size
  // (the picture itself when it already is). Gives 0 or an FFmpeg error code.
  int prepare(PixelBuffer picture, PixelBuffer& converted);
  // Encodes one prepared picture presented at `pts`; every packet that
  // comes out goes to `state`. Gives 0 or an FFmpeg error code.
  int encode(PixelBuffer converted, std::int64_t pts, WriterState& state);
  // Drains the frames the encoder still holds. Gives 0 or an error code.
  int flush(WriterState& state);

 private:
  VideoEncoder() = default;
  int convert(const PixelBuffer& picture, PixelBuffer& converted);
  static void fillMargins(AVFrame* frame, int width, int height);
  int drain(WriterState& state);

  ffmpeg::CodecContextPtr context_;
  AVStream* stream_ = nullptr;
  ffmpeg::PacketPtr packet_;
  std::shared_ptr<PixelBufferPool> pool_;  // pictures in the codec's own format
  ffmpeg::ScaleContextPtr conversion_;
  int sourceFormat_ = -1, sourceWidth_ = 0, sourceHeight_ = 0;
  bool highDefinition_ = false;
  int width_ = 0, height_ = 0;  // the pictures' own size (the coded one may be larger)
};

}  // namespace zem::encoder::media
