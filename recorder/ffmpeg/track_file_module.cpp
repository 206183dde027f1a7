// The track-file module on FFmpeg: a mono AAC-LC track in fragmented
// MPEG-4 while it is written, rewritten as a plain MPEG-4 audio file at the
// close (see ../track_file.h).
#include "track_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/ffmpeg/ffmpeg_support.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

using namespace zem::ffmpeg;

struct ZemTrackFile {
  std::filesystem::path path;
  int sampleRate = 0;
  int fd = -1;
  bool regular = false;  // a file of our own: synced to the disk and rewritten at close
  std::filesystem::path temporary;  // its name until the header is ready (empty after)
  CodecContextPtr encoder;
  OutputPtr muxer;    // writes through `io`, which collects the output in `unwritten`
  IOContextPtr io;
  AudioFifoPtr fifo;  // samples waiting for a whole encoder frame
  FramePtr frame;
  PacketPtr packet;
  std::vector<std::uint8_t> unwritten;  // muxer output not yet in the file
  std::int64_t appended = 0;            // samples taken in so far
  std::int64_t encoded = 0;             // samples handed to the encoder so far
  std::int64_t fragment = 0;            // samples in the fragment not yet cut
  bool indexWritten = false;            // the fragmented file's initial index
  bool audioOnDisk = false;             // a whole fragment has reached the file
  std::int64_t refused = 0;             // samples not kept while the held output was full
  std::int64_t refusedSinceTry = 0;     // of them, since the disk was last tried
  bool writing = false;                 // fully opened and not yet closed
};

namespace {

using Failure = std::optional<std::string>;

// The module keeps FFmpeg quiet from the moment it is loaded (failures
// reach the host as events); a level set later, by a test, stays.
[[maybe_unused]] const bool kSilenced = (silenceLogging(), true);

// The muxer the ".m4a" extension selects: MPEG-4 audio with the "M4A "
// brand.
constexpr const char* kMuxer = "ipod";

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

void closeDescriptor(ZemTrackFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

// The name of a new hidden sibling of `path`: ".<stem>.<random><tag><extension>".
std::filesystem::path siblingName(const std::filesystem::path& path, const char* tag) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::string name = "." + path.stem().string() + ".";
  for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  name += tag;
  name += path.extension().string();
  return path.parent_path() / name;
}

// Creates a new hidden sibling of `path` for reading and writing, never
// through a link and never over an existing file: what it writes cannot land
// anywhere but in a file of its own. The descriptor, or -1 with errno set.
int createSibling(const std::filesystem::path& path, const char* tag, std::filesystem::path& created) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    created = siblingName(path, tag);
    int fd = ::open(created.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The file a track writes into. A name that is free, a regular file or a
// link gets a new file of our own, which takes the name once the track's
// header is ready (a rename, so a link there is replaced, never followed, and
// a file with other names keeps its contents); a device or a pipe there is
// written as it is.
Failure createTrackFile(ZemTrackFile& file) {
  struct stat existing;
  if (::lstat(file.path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return describe(AVERROR(EISDIR));
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
      file.fd = ::open(file.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (file.fd < 0) return describe(AVERROR(errno));
      file.regular = false;
      return std::nullopt;
    }
  } else if (errno != ENOENT) {
    return describe(AVERROR(errno));
  }
  file.fd = createSibling(file.path, "", file.temporary);
  if (file.fd < 0) return describe(AVERROR(errno));
  file.regular = true;
  return std::nullopt;
}

// Gives the new file its name. Until then a failure removes it.
Failure nameTrackFile(ZemTrackFile& file) {
  if (file.temporary.empty()) return std::nullopt;
  if (std::rename(file.temporary.c_str(), file.path.c_str()) != 0) return describe(AVERROR(errno));
  file.temporary.clear();
  return std::nullopt;
}

void removeUnnamed(ZemTrackFile& file) {
  if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
  file.temporary.clear();
}

int writeCopy(AVFormatContext* output, AVPacket* packet, AVRational from) {
  packet->stream_index = 0;
  packet->pos = -1;
  av_packet_rescale_ts(packet, from, output->streams[0]->time_base);
  int ret = av_write_frame(output, packet);
  av_packet_unref(packet);
  return ret;
}

// Copies the fragmented track's packets into a plain MPEG-4 audio file with
// the index in front. `samples` is the number of samples appended: the
// fragments do not keep the true length of the last packet (it comes back
// as a whole frame), so the copy gives it back, and the index tells players
// the exact duration, the encoder's priming and padding left out.
Failure remux(int from, int to, std::int64_t samples, int sampleRate, int frameSize) {
  // Both files are reached through our own descriptors, whatever has become
  // of their names since.
  const std::string input_url = "file:/proc/self/fd/" + std::to_string(from);
  const std::string output_url = "file:/proc/self/fd/" + std::to_string(to);
  AVFormatContext* opened = nullptr;
  int ret = avformat_open_input(&opened, input_url.c_str(), nullptr, nullptr);
  if (ret < 0) return describe(ret);
  InputPtr input(opened);
  if (input->nb_streams != 1 || input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
    return describe(AVERROR_INVALIDDATA);
  AVStream* in = input->streams[0];

  AVFormatContext* made = nullptr;
  ret = avformat_alloc_output_context2(&made, nullptr, kMuxer, output_url.c_str());
  if (ret < 0) return describe(ret);
  OutputPtr output(made);
  AVStream* out = avformat_new_stream(output.get(), nullptr);
  if (!out) return describe(AVERROR(ENOMEM));
  ret = avcodec_parameters_copy(out->codecpar, in->codecpar);
  if (ret < 0) return describe(ret);
  out->codecpar->codec_tag = 0;
  out->codecpar->frame_size = frameSize;
  out->time_base = in->time_base;
  ret = avio_open(&output->pb, output->url, AVIO_FLAG_WRITE);
  if (ret < 0) return describe(ret);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "faststart", 0);
  ret = avformat_write_header(output.get(), &options);
  DictionaryPtr left(options);
  if (ret < 0) return describe(ret);

  PacketPtr packet(av_packet_alloc()), held(av_packet_alloc());
  if (!packet || !held) return describe(AVERROR(ENOMEM));
  const std::int64_t end = av_rescale_q(samples, AVRational{1, sampleRate}, in->time_base);
  const std::int64_t frameLength = av_rescale_q(frameSize, AVRational{1, sampleRate}, in->time_base);
  bool holding = false;
  for (;;) {
    ret = av_read_frame(input.get(), packet.get());
    if (ret == AVERROR_EOF) break;
    if (ret < 0) return describe(ret);
    if (holding) {
      ret = writeCopy(output.get(), held.get(), in->time_base);
      if (ret < 0) return describe(ret);
    }
    av_packet_move_ref(held.get(), packet.get());
    holding = true;
  }
  if (holding) {
    if (held->pts != AV_NOPTS_VALUE && end > held->pts && end - held->pts <= frameLength)
      held->duration = end - held->pts;
    ret = writeCopy(output.get(), held.get(), in->time_base);
    if (ret < 0) return describe(ret);
  }
  ret = av_write_trailer(output.get());
  if (ret < 0) return describe(ret);
  avio_flush(output->pb);
  if (output->pb->error < 0) return describe(output->pb->error);
  ret = avio_closep(&output->pb);
  if (ret < 0) return describe(ret);
  return std::nullopt;
}

Failure syncDirectory(const std::filesystem::path& path) {
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return describe(AVERROR(errno));
  int ret = ::fsync(fd);
  int error = errno;
  ::close(fd);
  if (ret != 0) return describe(AVERROR(error));
  return std::nullopt;
}

// Replaces the fragmented file by its plain rewrite, atomically: the rewrite
// goes to a new hidden sibling of our own, reaches the disk, then takes the
// name. On any failure the fragmented file stays as it is.
Failure rewritePlain(ZemTrackFile& file, int frameSize) {
  std::filesystem::path temporary;
  int to = createSibling(file.path, ".closing", temporary);
  if (to < 0) return describe(AVERROR(errno));
  auto error = remux(file.fd, to, file.appended, file.sampleRate, frameSize);
  if (!error && ::fsync(to) != 0) error = describe(AVERROR(errno));
  ::close(to);
  if (!error && std::rename(temporary.c_str(), file.path.c_str()) != 0) error = describe(AVERROR(errno));
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  syncDirectory(file.path);  // the rename is done; a failed sync of it changes nothing we could act on
  return std::nullopt;
}

Failure openTrack(ZemTrackFile& file, const char* path, double sampleRate) {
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
  file.path = path;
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
  int ret = avformat_alloc_output_context2(&muxer, nullptr, kMuxer, path);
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

  // The file itself comes last, so that nothing above leaves one behind.
  if (auto failure = createTrackFile(file)) return failure;

  constexpr int kBufferSize = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return describe(AVERROR(ENOMEM));
  file.io.reset(avio_alloc_context(buffer, kBufferSize, 1, &file, nullptr, collect, nullptr));
  if (!file.io) {
    av_free(buffer);
    return describe(AVERROR(ENOMEM));
  }
  muxer->pb = file.io.get();

  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", kFragmentedFlags, 0);
  ret = avformat_write_header(muxer, &options);
  DictionaryPtr unusedOptions(options);
  if (ret < 0) return describe(ret);
  if (auto failure = nameTrackFile(file)) return failure;
  file.writing = true;
  return std::nullopt;
}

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

Failure appendTrack(ZemTrackFile& file, const float* samples, std::size_t count) {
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

Failure closeTrack(ZemTrackFile& file) {
  if (!file.writing) return std::nullopt;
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

  const bool rewrite = file.regular && !failure;
  releaseCoder(file);
  if (rewrite) note(rewritePlain(file, frameSize));
  closeDescriptor(file);
  return failure;
}

// The failure's text for the caller, cut to its buffer.
int report(const Failure& failure, char* error, std::size_t errorSize) {
  if (!failure) return 0;
  if (error && errorSize > 0) std::snprintf(error, errorSize, "%s", failure->c_str());
  return -1;
}

}  // namespace

// The entry points of the module.
extern "C" {

__attribute__((visibility("default"))) int zemTrackFileInterface(void) { return ZEM_TRACK_FILE_INTERFACE; }

__attribute__((visibility("default"))) ZemTrackFile* zemTrackFileOpen(const char* path, double sampleRate,
                                                                      char* error, size_t errorSize) {
  auto* file = new (std::nothrow) ZemTrackFile;
  if (!file) {
    report(describe(AVERROR(ENOMEM)), error, errorSize);
    return nullptr;
  }
  if (Failure failure = openTrack(*file, path, sampleRate)) {
    releaseCoder(*file);
    closeDescriptor(*file);
    removeUnnamed(*file);
    delete file;
    report(failure, error, errorSize);
    return nullptr;
  }
  return file;
}

__attribute__((visibility("default"))) int zemTrackFileSampleRate(const ZemTrackFile* file) {
  return file->sampleRate;
}

__attribute__((visibility("default"))) size_t zemTrackFileHeldBytes(const ZemTrackFile* file) {
  return file->unwritten.size();
}

__attribute__((visibility("default"))) int zemTrackFileAppend(ZemTrackFile* file, const float* samples, size_t count,
                                                              char* error, size_t errorSize) {
  return report(appendTrack(*file, samples, count), error, errorSize);
}

__attribute__((visibility("default"))) int zemTrackFileClose(ZemTrackFile* file, int* playable, char* error,
                                                             size_t errorSize) {
  Failure failure = closeTrack(*file);
  if (playable) *playable = file->audioOnDisk;
  return report(failure, error, errorSize);
}

__attribute__((visibility("default"))) void zemTrackFileFree(ZemTrackFile* file) {
  if (!file) return;
  closeTrack(*file);
  delete file;
}
}
