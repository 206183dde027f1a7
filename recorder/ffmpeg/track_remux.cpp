// The rewrite at close: the fragmented track's packets copied into a plain
// MPEG-4 audio file with its index in front, which players read at once,
// put in the track's place atomically.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "track_file_state.h"

namespace zem::recorder::trackfile {

using namespace zem::ffmpeg;

namespace {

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

}  // namespace

// The rewrite goes to a new hidden sibling of our own, reaches the disk,
// then takes the name. On any failure the fragmented file stays as it is.
Failure rewritePlain(ZemTrackFile& file, int frameSize) {
  std::string temporary;
  int to = createSibling(file, ".closing", temporary);
  if (to < 0) return describe(AVERROR(errno));
  auto error = remux(file.fd, to, file.appended, file.sampleRate, frameSize);
  if (!error && ::fsync(to) != 0) error = describe(AVERROR(errno));
  ::close(to);
  if (!error && ::renameat(file.directory, temporary.c_str(), file.directory, file.name.c_str()) != 0)
    error = describe(AVERROR(errno));
  if (error) {
    ::unlinkat(file.directory, temporary.c_str(), 0);
    return error;
  }
  // The rename is done; a failed sync of the folder changes nothing we
  // could act on.
  ::fsync(file.directory);
  return std::nullopt;
}

}  // namespace zem::recorder::trackfile
