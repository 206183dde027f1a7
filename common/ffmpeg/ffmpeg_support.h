// What every FFmpeg backend needs: FFmpeg's words for an error, its own
// logging kept off the program's streams, and owners of its objects that
// free each the way FFmpeg wants it freed. Only the FFmpeg backends include
// this header and link FFmpeg.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace zem::ffmpeg {

// FFmpeg's description of an error code (what av_err2str gives).
std::string describe(int code);

// Stops FFmpeg and the codec libraries it drives from logging anything:
// failures reach the host in the programs' own forms. Call once, before the
// first FFmpeg call; a level set afterwards (by a test) stays.
void silenceLogging();

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// A demuxer's context, from avformat_open_input.
struct InputClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// A muxer's context with the file it opened (avio_open), if any. A muxer
// writing through an I/O context of its owner's says so with
// AVFMT_FLAG_CUSTOM_IO, and its owner frees that context.
struct OutputFree {
  void operator()(AVFormatContext* c) const {
    if (!(c->flags & AVFMT_FLAG_CUSTOM_IO)) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
// An I/O context of our own (avio_alloc_context) with its buffer.
struct IOContextFree {
  void operator()(AVIOContext* io) const {
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct AudioFifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct DictionaryFree {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
struct BufferPoolFree {
  void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};
struct ScaleContextFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct CodecParametersFree {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
struct ResampleContextFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;
using IOContextPtr = std::unique_ptr<AVIOContext, IOContextFree>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoFree>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFree>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolFree>;
using ScaleContextPtr = std::unique_ptr<SwsContext, ScaleContextFree>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersFree>;
using ResampleContextPtr = std::unique_ptr<SwrContext, ResampleContextFree>;

}  // namespace zem::ffmpeg
