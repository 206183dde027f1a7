#include "source_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "descriptor_io.h"

namespace zem::encoder {

namespace {

// Opens `path` without waiting (a pipe with no writer would block an
// ordinary open) and keeps it only when it is a regular file.
int openRegularFile(const std::string& path, FileIdentity& identity, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  struct stat info;
  const bool known = ::fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    error = !known ? std::strerror(errno) : S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    ::close(fd);
    return -1;
  }
  // Reads of a regular file never wait anyway; the flag only kept the open
  // from waiting.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  identity = {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  return fd;
}

bool openDemuxer(const std::string& path, const AVInputFormat* format, SourceFile& source, std::string& error) {
  source.file->size = source.identity.size;
  source.io = descriptorIO(*source.file, false);
  AVFormatContext* context = source.io ? avformat_alloc_context() : nullptr;
  if (!context) {
    error = ffmpeg::describe(AVERROR(ENOMEM));
    return false;
  }
  context->pb = source.io.get();
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The path only names the file for FFmpeg's guess at its format; nothing
  // opens it (a failed open frees the context).
  const int result = avformat_open_input(&context, path.c_str(), format, nullptr);
  if (result < 0) {
    error = ffmpeg::describe(result);
    return false;
  }
  source.demuxer.reset(context);
  return true;
}

}  // namespace

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

SourceFile::SourceFile(SourceFile&& other) noexcept { *this = std::move(other); }

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  std::swap(file, other.file);
  std::swap(identity, other.identity);
  std::swap(io, other.io);
  std::swap(demuxer, other.demuxer);
  return *this;
}

SourceFile::~SourceFile() {
  demuxer.reset();  // before what it reads through
  io.reset();
  if (file && file->fd >= 0) ::close(file->fd);
}

bool openSource(const std::string& path, SourceFile& source, std::string& error) {
  source = SourceFile();
  source.file->fd = openRegularFile(path, source.identity, error);
  return source.file->fd >= 0 && openDemuxer(path, nullptr, source, error);
}

bool openSourceAgain(const std::string& path, const FileIdentity& identity, const AVInputFormat* format,
                     SourceFile& source, std::string& error) {
  source = SourceFile();
  source.file->fd = openRegularFile(path, source.identity, error);
  if (source.file->fd < 0) return false;
  if (!(source.identity == identity)) {
    error = "changed during the join";
    return false;
  }
  return openDemuxer(path, format, source, error);
}

int firstStream(const AVFormatContext* file, AVMediaType type) {
  for (unsigned i = 0; i < file->nb_streams; ++i) {
    const AVStream* stream = file->streams[i];
    if (stream->codecpar->codec_type == type && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  }
  return -1;
}

int openDecoder(const AVStream* stream, ffmpeg::CodecContextPtr& decoder) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return AVERROR_DECODER_NOT_FOUND;
  decoder.reset(avcodec_alloc_context3(codec));
  if (!decoder) return AVERROR(ENOMEM);
  const int result = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  if (result < 0) return result;
  decoder->pkt_timebase = stream->time_base;
  decoder->thread_count = 0;
  return avcodec_open2(decoder.get(), codec, nullptr);
}

}  // namespace zem::encoder
