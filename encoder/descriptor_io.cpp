#include "descriptor_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zem::encoder {

namespace {

// The descriptor travels in the context's opaque pointer.
int descriptorOf(void* opaque) { return static_cast<int>(reinterpret_cast<std::intptr_t>(opaque)); }

int readSome(void* opaque, std::uint8_t* buffer, int size) {
  for (;;) {
    const ssize_t got = ::read(descriptorOf(opaque), buffer, static_cast<std::size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int writeAll(void* opaque, std::uint8_t* buffer, int size) {
  for (int done = 0; done < size;) {
    const ssize_t put = ::write(descriptorOf(opaque), buffer + done, static_cast<std::size_t>(size - done));
    if (put > 0) {
      done += static_cast<int>(put);
    } else if (put < 0 && errno != EINTR) {
      return AVERROR(errno);
    }
  }
  return size;
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
  const int fd = descriptorOf(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat info;
    return ::fstat(fd, &info) == 0 ? info.st_size : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

}  // namespace

ffmpeg::IOContextPtr descriptorIO(int fd, bool writable) {
  // FFmpeg's own file protocol uses buffers of this size. Larger reads (a
  // video sample, mostly) bypass the buffer; so does every write of media
  // data (direct): the muxer's samples go to the file without a copy.
  constexpr int kBufferSize = 32768;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return nullptr;
  void* opaque = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
  ffmpeg::IOContextPtr io(avio_alloc_context(buffer, kBufferSize, writable ? 1 : 0, opaque,
                                             writable ? nullptr : readSome, writable ? writeAll : nullptr, seekTo));
  if (!io) {
    av_free(buffer);
    return nullptr;
  }
  io->direct = writable ? 1 : 0;
  return io;
}

}  // namespace zem::encoder
