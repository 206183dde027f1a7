#include "movie_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "descriptor_io.h"

namespace zem::encoder {

MovieFile::~MovieFile() {
  muxer.reset();  // before what it writes through
  io.reset();
  if (file.fd >= 0) ::close(file.fd);
}

bool createMovie(const std::string& path, Container container, MovieFile& movie) {
  // O_EXCL: a file this run creates, never one that turned up meanwhile
  // (nor what a link put there points to). Read as well as written: the
  // edit list is written into the finished index (edit_list.h).
  movie.file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (movie.file.fd < 0) return false;
  AVFormatContext* made = nullptr;
  if (avformat_alloc_output_context2(&made, nullptr, container == Container::quickTime ? "mov" : "mp4", nullptr) < 0 ||
      !made)
    return false;
  movie.muxer.reset(made);
  movie.io = descriptorIO(movie.file, true);
  if (!movie.io) return false;
  made->pb = movie.io.get();
  made->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

int startMovie(MovieFile& movie, std::int64_t frontIndexBytes) {
  AVDictionary* options = nullptr;
  if (frontIndexBytes > 0) av_dict_set_int(&options, "moov_size", frontIndexBytes, 0);
  const int result = avformat_write_header(movie.muxer.get(), &options);
  ffmpeg::DictionaryPtr unused(options);
  return result < 0 ? result : 0;
}

int writeSample(MovieFile& movie, AVPacket* packet, AVRational timeBase, const AVStream* stream) {
  av_packet_rescale_ts(packet, timeBase, stream->time_base);
  packet->stream_index = stream->index;
  // Straight into the file: the commands hand the streams' samples over in
  // about the order of their times already, so FFmpeg's interleaving would
  // only hold them back in memory (up to ten seconds of video once a sound
  // has ended before the picture).
  const int result = av_write_frame(movie.muxer.get(), packet);
  av_packet_unref(packet);
  return result;
}

int encodeInto(MovieFile& movie, AVCodecContext* encoder, const AVStream* stream, const AVFrame* frame) {
  int result = avcodec_send_frame(encoder, frame);
  if (result < 0) return result;
  ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return AVERROR(ENOMEM);
  for (;;) {
    result = avcodec_receive_packet(encoder, packet.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
    if (result < 0) return result;
    result = writeSample(movie, packet.get(), encoder->time_base, stream);
    if (result < 0) return result;
  }
}

int finishMovie(MovieFile& movie) {
  const int result = av_write_trailer(movie.muxer.get());
  if (result < 0) return result;
  return movie.io->error < 0 ? movie.io->error : 0;
}

}  // namespace zem::encoder
