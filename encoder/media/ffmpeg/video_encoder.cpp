#include "media/ffmpeg/video_encoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/ffmpeg/bgra_to_yuv420.h"
#include "media/ffmpeg/writer_state.h"

namespace zem::encoder::media {

namespace {

// How each codec is made with FFmpeg. Speed presets were chosen with
// bench/encode_bench.sh (1080p from a pipe on two cores):
// - libx264 "superfast": 64 to 72 frames per second, the slowest preset that
//   keeps 1080p above 60 ("veryfast": about 48). It keeps CABAC and the 8x8
//   transform, so the stream really is High profile ("ultrafast" drops both
//   and gives Constrained Baseline whatever profile is asked for);
// - libx265 "ultrafast": about 29 frames per second, the only preset near
//   real time at 1080p on two cores (the next one, "superfast", is a third
//   slower);
// - ProRes with prores_aw: four to five times as fast as prores_ks at the
//   same profile (ffmpeg alone, 1080p: 44 against 9 frames per second at
//   422 HQ, 18 against 4.5 at 4444). Its pictures are as close to the BGRA
//   source at 422 HQ (49 dB PSNR, prores_ks 48.6) and still far beyond
//   visible loss at 4444 (60 dB, prores_ks 73), and it keeps 4444's alpha
//   channel just as exactly. ProRes has no speed setting: 422 HQ runs in
//   real time (about 43 frames per second), 4444 just below it (about 28).
//   prores_aw takes only even widths (and, for 4444, even heights), and in
//   4444 it underestimates its output buffer at some large sizes (5760 x
//   3240, 6016 x 3384, 7680 x 4320, 16384 x 1024 measured; every size up to
//   5120 x 2880 encodes): those go to prores_ks, which encodes every size
//   exactly.
struct Recipe {
  const char* encoder;
  AVPixelFormat format;
  int profile;
  const char* preset;
  int minimumSide;  // what the encoder takes at the least, in pixels
  bool evenSizes;   // 4:2:0 holds whole chroma samples only
};

Recipe recipeFor(VideoCodec codec, int width, int height) {
  switch (codec) {
    case VideoCodec::h264:
      return {"libx264", AV_PIX_FMT_YUV420P, FF_PROFILE_H264_HIGH, "superfast", 2, true};
    case VideoCodec::hevc:
      // x265 refuses pictures under 16 pixels a side ("Image size is too small").
      return {"libx265", AV_PIX_FMT_YUV420P, FF_PROFILE_HEVC_MAIN, "ultrafast", 16, true};
    case VideoCodec::proRes422HQ:
      return {
          width % 2 == 0 ? "prores_aw" : "prores_ks", AV_PIX_FMT_YUV422P10, FF_PROFILE_PRORES_HQ, nullptr, 1, false};
    case VideoCodec::proRes4444: {
      const bool aw = width % 2 == 0 && height % 2 == 0 && std::int64_t(width) * height <= 5120 * 2880;
      return {aw ? "prores_aw" : "prores_ks", AV_PIX_FMT_YUVA444P10, FF_PROFILE_PRORES_4444, nullptr, 1, false};
    }
  }
  return {};
}

// The size the encoder codes for a picture of width x height: the next even
// size for 4:2:0, at least the encoder's minimum; the picture's last column
// and row fill what it adds.
int codedSide(int side, const Recipe& recipe) {
  int coded = std::max(side, recipe.minimumSide);
  if (recipe.evenSizes && coded % 2) ++coded;
  return coded;
}

// Pictures larger than standard definition are converted with the BT.709
// matrix, smaller ones with BT.601 (SMPTE 170M), as players assume for
// untagged video; the stream is tagged either way. Screen pixels are sRGB,
// whose primaries are those of BT.709, and the levels are video (limited)
// range as every one of the four codecs expects.
bool isHighDefinition(int width, int height) { return width >= 1280 || height > 576; }

}  // namespace

int VideoEncoder::open(const VideoSettings& settings, AVFormatContext* container,
                       std::unique_ptr<VideoEncoder>& opened) {
  if (settings.width <= 0 || settings.height <= 0 || settings.width > INT_MAX || settings.height > INT_MAX ||
      settings.expectedSourceFrameRate <= 0)
    return AVERROR(EINVAL);
  int width = static_cast<int>(settings.width), height = static_cast<int>(settings.height);
  Recipe recipe = recipeFor(settings.codec, width, height);
  const AVCodec* codec = avcodec_find_encoder_by_name(recipe.encoder);
  if (!codec) return AVERROR_ENCODER_NOT_FOUND;

  std::unique_ptr<VideoEncoder> encoder(new VideoEncoder);
  encoder->context_.reset(avcodec_alloc_context3(codec));
  encoder->packet_.reset(av_packet_alloc());
  if (!encoder->context_ || !encoder->packet_) return AVERROR(ENOMEM);
  AVCodecContext* context = encoder->context_.get();

  const int codedWidth = codedSide(width, recipe), codedHeight = codedSide(height, recipe);
  encoder->width_ = width;
  encoder->height_ = height;
  context->width = codedWidth;
  context->height = codedHeight;
  context->pix_fmt = recipe.format;
  // Shown in the shape of width x height: a coded size grown for the codec
  // is drawn narrower, so the MPEG-4 track's display width is exactly the
  // picture's (its height is the coded one).
  av_reduce(&context->sample_aspect_ratio.num, &context->sample_aspect_ratio.den, std::int64_t(width) * codedHeight,
            std::int64_t(height) * codedWidth, INT_MAX);
  context->time_base = {1, settings.expectedSourceFrameRate};
  context->framerate = {settings.expectedSourceFrameRate, 1};
  encoder->highDefinition_ = settings.bt709Colour || isHighDefinition(width, height);
  context->color_range = AVCOL_RANGE_MPEG;
  context->color_primaries = AVCOL_PRI_BT709;
  context->color_trc = AVCOL_TRC_BT709;
  context->colorspace = encoder->highDefinition_ ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  context->profile = recipe.profile;
  context->thread_count = 0;  // as many as the machine has cores
  // libx264 takes its rate in whole kb/s and refuses 0: the tiniest pictures
  // (below about 167 pixels at 6 bits a pixel) get 1 kb/s.
  if (settings.averageBitRate) context->bit_rate = std::max<std::int64_t>(*settings.averageBitRate, 1000);
  if (settings.maxKeyFrameInterval)
    context->gop_size = static_cast<int>(std::min<std::int64_t>(*settings.maxKeyFrameInterval, INT_MAX));
  if (container->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* options = nullptr;
  ffmpeg::DictionaryPtr unused;  // what the encoder did not take
  if (recipe.preset) av_dict_set(&options, "preset", recipe.preset, 0);
  if (settings.codec == VideoCodec::h264 && settings.profileLevel == ProfileLevel::h264HighAutoLevel)
    av_dict_set(&options, "profile", "high", 0);
  if (settings.codec == VideoCodec::hevc) {
    // x265 prints to standard error on its own unless told not to.
    std::string params = "log-level=none:open-gop=0";
    if (settings.maxKeyFrameInterval) params += ":keyint=" + std::to_string(context->gop_size);
    av_dict_set(&options, "x265-params", params.c_str(), 0);
  }
  int result = avcodec_open2(context, codec, &options);
  unused.reset(options);
  if (result < 0) return result;

  AVStream* stream = encoder->stream_ = avformat_new_stream(container, nullptr);
  if (!stream) return AVERROR(ENOMEM);
  if ((result = avcodec_parameters_from_context(stream->codecpar, context)) < 0) return result;
  // 'hvc1' (parameter sets in the sample description only) is the HEVC
  // flavour that Apple's players open.
  if (settings.codec == VideoCodec::hevc) stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
  stream->time_base = context->time_base;
  stream->avg_frame_rate = context->framerate;

  encoder->pool_ = makePixelBufferPool(recipe.format, codedWidth, codedHeight);
  if (!encoder->pool_) return AVERROR(ENOMEM);
  opened = std::move(encoder);
  return 0;
}

AVRational VideoEncoder::timeBase() const { return context_->time_base; }

int VideoEncoder::convert(const PixelBuffer& picture, PixelBuffer& converted) {
  const AVFrame* source = avFrame(picture);
  // The picture keeps its own size; what the coded size adds is filled below.
  const int width = std::min(source->width, width_), height = std::min(source->height, height_);
  if (source->format == AV_PIX_FMT_BGRA && context_->pix_fmt == AV_PIX_FMT_YUV420P) {
    converted = pool_->createPixelBuffer();
    if (!converted) return AVERROR(ENOMEM);
    AVFrame* target = avFrame(converted);
    bgraToYuv420(source->data[0], source->linesize[0], width, height, highDefinition_,
                 {target->data[0], target->data[1], target->data[2], target->linesize[0], target->linesize[1],
                  target->linesize[2]});
    fillMargins(target, width, height);
    return 0;
  }
  if (!conversion_ || source->format != sourceFormat_ || source->width != sourceWidth_ ||
      source->height != sourceHeight_) {
    conversion_.reset(sws_getContext(width, height, static_cast<AVPixelFormat>(source->format), width, height,
                                     context_->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!conversion_) return AVERROR(EINVAL);
    sourceFormat_ = source->format;
    sourceWidth_ = source->width;
    sourceHeight_ = source->height;
    // Full-range RGB in, limited-range YUV out with the matrix chosen at open.
    const int* matrix = sws_getCoefficients(highDefinition_ ? SWS_CS_ITU709 : SWS_CS_SMPTE170M);
    if (sws_setColorspaceDetails(conversion_.get(), matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16) < 0)
      return AVERROR(EINVAL);
  }
  converted = pool_->createPixelBuffer();
  if (!converted) return AVERROR(ENOMEM);
  AVFrame* target = avFrame(converted);
  int rows = sws_scale(conversion_.get(), source->data, source->linesize, 0, height, target->data, target->linesize);
  if (rows < 0) return rows;
  fillMargins(target, width, height);
  return 0;
}

// Repeats the picture's last column and row into what the coded size adds
// (luma only: the chroma of 4:2:0 already covers the odd column and row).
void VideoEncoder::fillMargins(AVFrame* frame, int width, int height) {
  if (frame->width == width && frame->height == height) return;
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    const int shiftX = chroma ? layout->log2_chroma_w : 0, shiftY = chroma ? layout->log2_chroma_h : 0;
    const int usedWidth = -((-width) >> shiftX), usedHeight = -((-height) >> shiftY);
    const int planeWidth = -((-frame->width) >> shiftX), planeHeight = -((-frame->height) >> shiftY);
    const int bytes = layout->comp[0].step;  // bytes a sample (1, or 2 for 10-bit)
    std::uint8_t* data = frame->data[plane];
    const int stride = frame->linesize[plane];
    for (int y = 0; y < usedHeight; ++y)
      for (int x = usedWidth; x < planeWidth; ++x)
        std::memcpy(data + y * stride + x * bytes, data + y * stride + (usedWidth - 1) * bytes, std::size_t(bytes));
    for (int y = usedHeight; y < planeHeight; ++y)
      std::memcpy(data + y * stride, data + (usedHeight - 1) * stride, std::size_t(planeWidth * bytes));
  }
}

int VideoEncoder::prepare(PixelBuffer picture, PixelBuffer& converted) {
  const AVFrame* given = avFrame(picture);
  if (given->format == context_->pix_fmt && given->width == context_->width && given->height == context_->height) {
    // Already in the codec's own format and size (a rendered picture): as it is.
    converted = std::move(picture);
    return 0;
  }
  return convert(picture, converted);
}

int VideoEncoder::encode(PixelBuffer converted, std::int64_t pts, WriterState& state) {
  AVFrame* frame = avFrame(converted);
  frame->pts = pts;
  frame->color_range = context_->color_range;
  frame->color_primaries = context_->color_primaries;
  frame->color_trc = context_->color_trc;
  frame->colorspace = context_->colorspace;
  int result = avcodec_send_frame(context_.get(), frame);
  if (result < 0) return result;
  return drain(state);
}

int VideoEncoder::flush(WriterState& state) {
  int result = avcodec_send_frame(context_.get(), nullptr);
  if (result < 0) return result;
  return drain(state);
}

int VideoEncoder::drain(WriterState& state) {
  for (;;) {
    int result = avcodec_receive_packet(context_.get(), packet_.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
    if (result < 0) return result;
    result = state.writePacket(packet_.get(), context_->time_base, stream_);
    av_packet_unref(packet_.get());
    if (result < 0) return result;
  }
}

}  // namespace zem::encoder::media
