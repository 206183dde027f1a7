#include "descriptor_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zem::encoder {

namespace {

int readSome(void* opaque, std::uint8_t* buffer, int size) {
  Descriptor& descriptor = *static_cast<Descriptor*>(opaque);
  if (descriptor.passOver) {
    const auto left = static_cast<int>(std::min<std::int64_t>(size, descriptor.size - descriptor.position));
    if (left <= 0) return AVERROR_EOF;
    descriptor.position += left;
    return left;
  }
  for (;;) {
    const ssize_t got = ::pread(descriptor.fd, buffer, static_cast<std::size_t>(size), descriptor.position);
    if (got > 0) {
      descriptor.position += got;
      return static_cast<int>(got);
    }
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

// `count` bytes from `source` at `at` to `fd` at `to`. In the kernel where
// it can; between file systems that cannot (and older kernels), through
// memory.
int copyBytes(int source, std::int64_t at, int fd, std::int64_t to, std::int64_t count) {
  off_t from = static_cast<off_t>(at), into = static_cast<off_t>(to);
  while (count > 0) {
    const ssize_t moved = ::copy_file_range(source, &from, fd, &into, static_cast<std::size_t>(count), 0);
    if (moved > 0) {
      count -= moved;
      continue;
    }
    if (moved == 0) return AVERROR(EIO);  // the source ends before its samples do
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return AVERROR(errno);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 20)));
    while (count > 0) {
      const ssize_t got =
          ::pread(source, buffer.data(), std::min<std::size_t>(buffer.size(), std::size_t(count)), from);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got == 0 ? AVERROR(EIO) : AVERROR(errno);
      if (const int result = writeBytesAt(fd, buffer.data(), std::size_t(got), into); result < 0) return result;
      from += got, into += got, count -= got;
    }
  }
  return 0;
}

int writeAll(void* opaque, std::uint8_t* buffer, int size) {
  Descriptor& descriptor = *static_cast<Descriptor*>(opaque);
  Descriptor::Stored& stored = descriptor.stored;
  if (stored.from && buffer >= stored.from && buffer + size <= stored.from + stored.count) {
    // The bytes' place is kept and filled by the copy, with this stretch's
    // neighbours where it can.
    const std::int64_t to = descriptor.position, at = stored.at + (buffer - stored.from);
    descriptor.position += size;
    Descriptor::Copy& pending = descriptor.pending;
    if (pending.count > 0 &&
        (pending.file != stored.file || pending.from + pending.count != at || pending.to + pending.count != to)) {
      if (const int result = finishCopies(descriptor); result < 0) return result;
    }
    if (pending.count == 0) pending = {stored.file, at, to, 0};
    pending.count += size;
    stored.copied += size;
    return size;
  }
  const int result = writeBytesAt(descriptor.fd, buffer, static_cast<std::size_t>(size), descriptor.position);
  if (result < 0) return result;
  descriptor.position += size;
  return size;
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
  Descriptor& descriptor = *static_cast<Descriptor*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE || whence == SEEK_END) {
    struct stat info;
    if (::fstat(descriptor.fd, &info) != 0) return AVERROR(errno);
    if (whence == AVSEEK_SIZE) return info.st_size;
    offset += info.st_size;
  } else if (whence == SEEK_CUR) {
    offset += descriptor.position;
  } else if (whence != SEEK_SET) {
    return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  descriptor.position = offset;
  return offset;
}

}  // namespace

int readBytesAt(int fd, std::uint8_t* into, std::size_t count, std::int64_t at) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(at + done));
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      return AVERROR(got == 0 ? EIO : errno);
    }
  }
  return 0;
}

int writeBytesAt(int fd, const std::uint8_t* from, std::size_t count, std::int64_t at) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t put = ::pwrite(fd, from + done, count - done, static_cast<off_t>(at + done));
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put == 0 || errno != EINTR) {
      return AVERROR(put == 0 ? EIO : errno);
    }
  }
  return 0;
}

int finishCopies(Descriptor& descriptor) {
  Descriptor::Copy& pending = descriptor.pending;
  const int result =
      pending.count > 0 ? copyBytes(pending.file, pending.from, descriptor.fd, pending.to, pending.count) : 0;
  pending = {};
  return result;
}

ffmpeg::IOContextPtr descriptorIO(Descriptor& descriptor, bool writable) {
  // FFmpeg's own file protocol uses buffers of this size. Larger reads (a
  // video sample, mostly) bypass the buffer; so does every write of media
  // data (direct): the muxer's samples go to the file without a copy.
  constexpr int kBufferSize = 32768;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return nullptr;
  ffmpeg::IOContextPtr io(avio_alloc_context(buffer, kBufferSize, writable ? 1 : 0, &descriptor,
                                             writable ? nullptr : readSome, writable ? writeAll : nullptr, seekTo));
  if (!io) {
    av_free(buffer);
    return nullptr;
  }
  io->direct = writable ? 1 : 0;
  return io;
}

}  // namespace zem::encoder
