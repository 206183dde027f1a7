// The track's encoding: AAC-LC through FFmpeg's encoder, muxed as
// fragmented MPEG-4 into memory and written to the file a fragment at a
// time, with a bounded hold while the disk refuses writes.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

#include "track_file_state.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace zem::recorder::trackfile {

using namespace zem::ffmpeg;

namespace {

// Half-second fragments: a kill loses at most the open fragment, the samples
// waiting for a whole encoder frame and the encoder's look-ahead, about 0.55 s
// in all. Each cut costs a fragment header of some 100 bytes and one sync.
constexpr int kFragmentsPerSecond = 2;

// Writing fragmented: the index goes out with the first cut (not before), so
// that it can carry the encoder's priming as an edit list; fragment offsets
// are relative to their own header, so every fragment stands on its own; no
// random-access table at the end, since the file is rewritten at close.
constexpr const char* kFragmentedFlags = "frag_custom+empty_moov+delay_moov+default_base_moof+skip_trailer";

// Medium quality: 64 kb/s for one channel at 44.1 or 48 kHz. That is the
// middle of AAC-LC's useful range for mono (about 32 kb/s is voice grade,
// 96 kb/s and up is transparent for music) and half the 128 kb/s customary
// for stereo; speech and system sounds come through without audible
// artefacts, at 29 MB an hour. Lower rates carry a narrower band and get 2
// bits per sample (32 kb/s at 16 kHz).
std::int64_t bitRate(int sampleRate) { return std::min<std::int64_t>(64000, 2 * std::int64_t(sampleRate)); }

// Muxer output held while the disk refuses it: 2 MiB, four and a half
// minutes of a 64 kb/s track. Past it, new audio is not encoded but counted,
// and goes in as silence once the disk takes data again, so the track keeps
// its time; the disk is tried again every half second of audio meanwhile.
constexpr std::size_t kMaxHeldBytes = std::size_t(2) << 20;

// The encoder refuses a frame holding NaN, infinity or values so large that
// its transform overflows (somewhere past a million times full scale), and
// the refused frame spoils its neighbours too. Such samples are taken as
// silence (NaN) or as the largest value let through.
constexpr float kLargestSample = 65536.0f;

bool encodable(const float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!(std::fabs(samples[i]) <= kLargestSample)) return false;  // also false for NaN
  return true;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using OutputBytes = const std::uint8_t*;
#else
using OutputBytes = std::uint8_t*;
#endif

// The muxer's output callback: keeps the bytes until the next cut writes
// them to the file.
int collect(void* opaque, OutputBytes data, int size) {
  auto* file = static_cast<ZemTrackFile*>(opaque);
  try {
    file->unwritten.insert(file->unwritten.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  return size;
}

// Writes the collected bytes to the file and makes them durable. What the
// file refuses stays collected for the next attempt, so a disk that was full
// loses nothing once it takes data again.
Failure writeOut(ZemTrackFile& file) {
  std::size_t done = 0;
  while (done < file.unwritten.size()) {
    ssize_t n = ::write(file.fd, file.unwritten.data() + done, file.unwritten.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : ENOSPC;
      file.unwritten.erase(file.unwritten.begin(), file.unwritten.begin() + std::ptrdiff_t(done));
      return describe(AVERROR(error));
    }
    done += std::size_t(n);
  }
  file.unwritten.clear();
  if (file.regular && ::fdatasync(file.fd) != 0) return describe(AVERROR(errno));
  if (file.indexWritten) file.audioOnDisk = true;
  return std::nullopt;
}

// Ends the open fragment and writes it out.
Failure cutFragment(ZemTrackFile& file) {
  // With the index delayed, the first flush writes only the index; the
  // fragment itself needs a second one.
  const int flushes = file.indexWritten ? 1 : 2;
  for (int i = 0; i < flushes; ++i) {
    int ret = av_write_frame(file.muxer.get(), nullptr);
    if (ret < 0) return describe(ret);
  }
  file.indexWritten = true;
  file.fragment = 0;
  AVIOContext* pb = file.io.get();
  avio_flush(pb);
  if (pb->error < 0) {
    int error = pb->error;
    pb->error = 0;  // only `collect` fails, out of memory; let later cuts try again
    return describe(error);
  }
  return writeOut(file);
}

// Passes every packet the encoder has ready to the muxer, cutting fragments
// on the way. Keeps going after a failure so that the encoder is always
// drained; returns the first failure.
Failure drainEncoder(ZemTrackFile& file) {
  Failure failure;
  AVStream* stream = file.muxer->streams[0];
  AVPacket* packet = file.packet.get();
  for (;;) {
    int ret = avcodec_receive_packet(file.encoder.get(), packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      if (!failure) failure = describe(ret);
      break;
    }
    const std::int64_t duration = packet->duration;
    packet->stream_index = stream->index;
    av_packet_rescale_ts(packet, file.encoder->time_base, stream->time_base);
    ret = av_write_frame(file.muxer.get(), packet);
    av_packet_unref(packet);
    if (ret < 0 && !failure) failure = describe(ret);
    file.fragment += duration;
    if (file.fragment >= file.sampleRate / kFragmentsPerSecond) {
      auto error = cutFragment(file);
      if (error && !failure) failure = error;
    }
  }
  return failure;
}

// Encodes the next `samples` samples waiting in the FIFO.
Failure encodeFromFifo(ZemTrackFile& file, int samples) {
  AVFrame* frame = file.frame.get();
  frame->nb_samples = samples;
  int ret = av_frame_make_writable(frame);  // the encoder may still hold the last one
  if (ret < 0) return describe(ret);
  ret = av_audio_fifo_read(file.fifo.get(), reinterpret_cast<void**>(frame->data), samples);
  if (ret < 0) return describe(ret);
  if (ret < samples) return describe(AVERROR_BUG);
  frame->pts = file.encoded;
  file.encoded += samples;
  ret = avcodec_send_frame(file.encoder.get(), frame);
  if (ret < 0) return describe(ret);
  return drainEncoder(file);
}

}  // namespace

// Frees the FFmpeg state.
void releaseCoder(ZemTrackFile& file) {
  file.muxer.reset();  // before the I/O context it writes through
  file.io.reset();
  file.encoder.reset();
  file.fifo.reset();
  file.frame.reset();
  file.packet.reset();
  file.unwritten.clear();
  file.unwritten.shrink_to_fit();
  file.writing = false;
}

Failure openCoder(ZemTrackFile& file, double sampleRate) {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) return describe(AVERROR_ENCODER_NOT_FOUND);
  bool rateKnown = false;
  if (sampleRate > 0 && sampleRate <= INT_MAX && std::floor(sampleRate) == sampleRate)
    for (const int* rate = codec->supported_samplerates; rate && *rate; ++rate)
      if (*rate == int(sampleRate)) rateKnown = true;
  if (!rateKnown) {
    char text[64];
    std::snprintf(text, sizeof text, "AAC has no sample rate of %g Hz", sampleRate);
    return std::string(text);
  }
  file.sampleRate = int(sampleRate);

  file.encoder.reset(avcodec_alloc_context3(codec));
  if (!file.encoder) return describe(AVERROR(ENOMEM));
  AVCodecContext* encoder = file.encoder.get();
  encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
  encoder->sample_rate = file.sampleRate;
  av_channel_layout_default(&encoder->ch_layout, 1);
  encoder->bit_rate = bitRate(file.sampleRate);
  encoder->profile = FF_PROFILE_AAC_LOW;
  encoder->time_base = AVRational{1, file.sampleRate};

  AVFormatContext* muxer = nullptr;
  int ret = avformat_alloc_output_context2(&muxer, nullptr, kMuxer, file.name.c_str());
  if (ret < 0) return describe(ret);
  file.muxer.reset(muxer);
  muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The fast coder spends about half the time of the default search for
  // the same quality at this bit rate, which matters for a recorder that
  // runs for hours beside a call.
  AVDictionary* coderOptions = nullptr;
  av_dict_set(&coderOptions, "aac_coder", "fast", 0);
  ret = avcodec_open2(encoder, codec, &coderOptions);
  DictionaryPtr unusedCoderOptions(coderOptions);
  if (ret < 0) return describe(ret);

  AVStream* stream = avformat_new_stream(muxer, nullptr);
  if (!stream) return describe(AVERROR(ENOMEM));
  ret = avcodec_parameters_from_context(stream->codecpar, encoder);
  if (ret < 0) return describe(ret);
  stream->time_base = encoder->time_base;

  file.fifo.reset(av_audio_fifo_alloc(encoder->sample_fmt, 1, encoder->frame_size));
  file.frame.reset(av_frame_alloc());
  file.packet.reset(av_packet_alloc());
  if (!file.fifo || !file.frame || !file.packet) return describe(AVERROR(ENOMEM));
  AVFrame* frame = file.frame.get();
  frame->format = encoder->sample_fmt;
  frame->sample_rate = encoder->sample_rate;
  frame->nb_samples = encoder->frame_size;
  ret = av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
  if (ret < 0) return describe(ret);
  ret = av_frame_get_buffer(frame, 0);
  if (ret < 0) return describe(ret);
  return std::nullopt;
}

// The muxer writes into memory; cuts take its output to the file.
Failure startFragments(ZemTrackFile& file) {
  constexpr int kBufferSize = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return describe(AVERROR(ENOMEM));
  file.io.reset(avio_alloc_context(buffer, kBufferSize, 1, &file, nullptr, collect, nullptr));
  if (!file.io) {
    av_free(buffer);
    return describe(AVERROR(ENOMEM));
  }
  AVFormatContext* muxer = file.muxer.get();
  muxer->pb = file.io.get();

  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", kFragmentedFlags, 0);
  int ret = avformat_write_header(muxer, &options);
  DictionaryPtr unusedOptions(options);
  if (ret < 0) return describe(ret);
  return std::nullopt;
}

namespace {

// Puts samples (nullptr: silence) into the FIFO and encodes every whole
// frame. Keeps going after a failure (a refused write does not stop the
// encoding, so the FIFO never grows); returns the first one.
Failure encodeSamples(ZemTrackFile& file, const float* samples, std::int64_t count) {
  Failure failure;
  const int frameSize = file.encoder->frame_size;
  std::vector<float> silence;
  while (count > 0) {
    const int chunk = int(std::min<std::int64_t>(count, 1 << 16));
    if (!samples) silence.assign(std::size_t(chunk), 0.0f);
    void* planes[1] = {samples ? const_cast<float*>(samples) : silence.data()};
    int ret = av_audio_fifo_write(file.fifo.get(), planes, chunk);
    if (ret < 0) return describe(ret);
    if (ret < chunk) return describe(AVERROR(ENOMEM));
    file.appended += chunk;
    if (samples) samples += chunk;
    count -= chunk;
    while (av_audio_fifo_size(file.fifo.get()) >= frameSize) {
      Failure error = encodeFromFifo(file, frameSize);
      if (error && !failure) failure = std::move(error);
    }
  }
  return failure;
}

}  // namespace

// Samples of a device whose clock runs `pace` times the track's rate, as
// many as the wall clock took: libswresample's compensation stretches or
// shrinks them by the difference, spread over the whole piece, so that the
// rate changes smoothly and no sample jumps. The fraction of a sample that does
// not come out yet is carried to the next piece.
Failure paceSamples(ZemTrackFile& file, const float*& samples, std::size_t& count, double pace) {
  if (!file.pacer) {
    if (pace == 1 || !(pace > 0)) return std::nullopt;
    SwrContext* swr = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int status = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, file.sampleRate, &mono, AV_SAMPLE_FMT_FLT,
                                     file.sampleRate, 0, nullptr);
    if (status >= 0) status = swr_init(swr);
    if (status < 0) {
      swr_free(&swr);
      return describe(status);
    }
    file.pacer.reset(swr);
  }
  if (count == 0) return std::nullopt;
  const double wanted = double(count) / (pace > 0 ? pace : 1) + file.paceCarry;
  const auto delta = static_cast<int>(std::lround(wanted - double(count)));
  file.paceCarry = wanted - double(count) - delta;
  if (int status = swr_set_compensation(file.pacer.get(), delta, static_cast<int>(count)); status < 0)
    return describe(status);
  file.paced.resize(count + std::size_t(std::abs(delta)) + 256);
  auto* out = reinterpret_cast<std::uint8_t*>(file.paced.data());
  const auto* in = reinterpret_cast<const std::uint8_t*>(samples);
  const int made =
      swr_convert(file.pacer.get(), &out, static_cast<int>(file.paced.size()), &in, static_cast<int>(count));
  if (made < 0) return describe(made);
  samples = file.paced.data();
  count = std::size_t(made);
  return std::nullopt;
}

Failure appendTrack(ZemTrackFile& file, const float* samples, std::size_t count, double pace) {
  if (!file.writing) return describe(AVERROR(EBADF));
  if (file.unwritten.size() >= kMaxHeldBytes) {
    // Held output at its bound: the disk is tried again now and then; until
    // it takes the output, new audio is only counted.
    file.refusedSinceTry += std::int64_t(count);
    if (file.refusedSinceTry < file.sampleRate / kFragmentsPerSecond) {
      file.refused += std::int64_t(count);
      return std::nullopt;
    }
    file.refusedSinceTry = 0;
    if (Failure failure = writeOut(file)) {
      file.refused += std::int64_t(count);
      return failure;
    }
  }
  std::vector<float> scrubbed;
  if (!encodable(samples, count)) {
    scrubbed.assign(samples, samples + count);
    for (float& v : scrubbed) v = std::isnan(v) ? 0.0f : std::clamp(v, -kLargestSample, kLargestSample);
    samples = scrubbed.data();
  }
  if (Failure failure = paceSamples(file, samples, count, pace)) return failure;
  Failure notice;
  if (file.refused > 0) {
    const double lost = double(file.refused) / file.sampleRate;
    notice = encodeSamples(file, nullptr, file.refused);
    file.refused = 0;
    if (!notice) {
      char text[128];
      std::snprintf(text, sizeof text, "%.1f s of audio not kept while the disk refused writes, silence in its place",
                    lost);
      notice = std::string(text);
    }
  }
  Failure failure = encodeSamples(file, samples, std::int64_t(count));
  return failure ? failure : notice;
}

Failure finishFragments(ZemTrackFile& file) {
  Failure failure;
  auto note = [&](Failure error) {
    if (error && !failure) failure = std::move(error);
  };

  if (file.refused > 0) {
    note(encodeSamples(file, nullptr, file.refused));
    file.refused = 0;
  }
  const int frameSize = file.encoder->frame_size;
  AVAudioFifo* fifo = file.fifo.get();
  while (av_audio_fifo_size(fifo) > 0 && !failure) {
    int left = av_audio_fifo_size(fifo);
    if (left < frameSize && !(file.encoder->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
      // An encoder that wants whole frames gets the last one padded with silence.
      std::vector<float> silence(std::size_t(frameSize - left), 0.0f);
      void* planes[1] = {silence.data()};
      int written = av_audio_fifo_write(fifo, planes, frameSize - left);
      if (written < frameSize - left) {
        note(describe(written < 0 ? written : AVERROR(ENOMEM)));
        break;
      }
      left = frameSize;
    }
    note(encodeFromFifo(file, std::min(left, frameSize)));
  }
  int ret = avcodec_send_frame(file.encoder.get(), nullptr);
  if (ret < 0)
    note(describe(ret));
  else
    note(drainEncoder(file));

  ret = av_write_trailer(file.muxer.get());  // the last fragment, and the index if no cut came before
  if (ret < 0)
    note(describe(ret));
  else
    file.indexWritten = true;
  avio_flush(file.io.get());
  if (file.io->error < 0) note(describe(file.io->error));
  note(writeOut(file));
  return failure;
}

}  // namespace zem::recorder::trackfile
