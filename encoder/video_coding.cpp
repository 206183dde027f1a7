#include "video_coding.h"

#include <algorithm>
#include <climits>
#include <string>

namespace zem::encoder {

int openVideoEncoder(const VideoCoding& coding, MovieFile& movie, VideoEncoder& encoder) {
  const AVCodec* codec = avcodec_find_encoder_by_name(coding.encoder);
  if (!codec) return AVERROR_ENCODER_NOT_FOUND;
  encoder.context.reset(avcodec_alloc_context3(codec));
  if (!encoder.context) return AVERROR(ENOMEM);
  AVCodecContext* context = encoder.context.get();
  context->width = coding.codedWidth;
  context->height = coding.codedHeight;
  context->pix_fmt = coding.format;
  // Shown in the shape of width x height: a coded size grown for the codec
  // is drawn narrower, so the MPEG-4 track's display width is exactly the
  // picture's (its height is the coded one).
  av_reduce(&context->sample_aspect_ratio.num, &context->sample_aspect_ratio.den,
            std::int64_t(coding.width) * coding.codedHeight, std::int64_t(coding.height) * coding.codedWidth, INT_MAX);
  context->time_base = {1, coding.fps};
  context->framerate = {coding.fps, 1};
  // Screen pixels are sRGB, whose primaries are those of BT.709; the levels
  // are video (limited) range, as every one of the encoders expects.
  context->color_range = AVCOL_RANGE_MPEG;
  context->color_primaries = AVCOL_PRI_BT709;
  context->color_trc = AVCOL_TRC_BT709;
  context->colorspace = coding.bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  context->profile = coding.profile;
  context->thread_count = 0;  // as many as the machine has cores
  // libx264 takes its rate in whole kb/s and refuses 0: the tiniest pictures
  // (below about 167 pixels at 6 bits a pixel) get 1 kb/s.
  if (coding.bitRate > 0) context->bit_rate = std::max<std::int64_t>(coding.bitRate, 1000);
  if (coding.keyInterval > 0) context->gop_size = coding.keyInterval;
  if (movie.muxer->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* options = nullptr;
  if (coding.preset) av_dict_set(&options, "preset", coding.preset, 0);
  const bool hevc = codec->id == AV_CODEC_ID_HEVC;
  if (codec->id == AV_CODEC_ID_H264 && coding.profile == FF_PROFILE_H264_HIGH)
    av_dict_set(&options, "profile", "high", 0);
  if (hevc) {
    // x265 prints to standard error on its own unless told not to.
    std::string params = "log-level=none:open-gop=0";
    if (coding.keyInterval > 0) params += ":keyint=" + std::to_string(coding.keyInterval);
    av_dict_set(&options, "x265-params", params.c_str(), 0);
  }
  int result = avcodec_open2(context, codec, &options);
  ffmpeg::DictionaryPtr unused(options);
  if (result < 0) return result;

  encoder.stream = avformat_new_stream(movie.muxer.get(), nullptr);
  if (!encoder.stream) return AVERROR(ENOMEM);
  if ((result = avcodec_parameters_from_context(encoder.stream->codecpar, context)) < 0) return result;
  // 'hvc1' (parameter sets in the sample description only) is the HEVC
  // flavour that Apple's players open.
  if (hevc) encoder.stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
  encoder.stream->time_base = context->time_base;
  encoder.stream->avg_frame_rate = context->framerate;
  return 0;
}

}  // namespace zem::encoder
