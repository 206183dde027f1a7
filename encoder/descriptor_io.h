// FFmpeg reading and writing through a descriptor the command opened
// itself, so that no FFmpeg call ever opens a path: the file a command
// checked is the file it reads, and the file it created is the file it
// finishes.
//
// A join copies its pieces' video samples as they are, which lets their
// bytes go from file to file in the kernel (copy_file_range, as cat copies)
// instead of being read into memory and written out again: the demuxer
// passes over their bytes (the join never looks at them), and the muxer's
// write of those bytes becomes a copy from the piece's file.
#pragma once

#include <cstdint>

#include "common/ffmpeg/ffmpeg_support.h"

namespace zem::encoder {

struct Descriptor {
  int fd = -1;
  // Where the context reads or writes next: kept here, so that passing over
  // bytes or leaving room for a copy costs no call to the system.
  std::int64_t position = 0;
  // Reading: reads only move on through the file (up to `size`), leaving
  // the bytes unread.
  bool passOver = false;
  std::int64_t size = 0;
  // Writing: the bytes [from, from + count) in memory are not written
  // from there but copied from `file` at `at`; `copied` counts them.
  struct Stored {
    const std::uint8_t* from = nullptr;
    int count = 0;
    int file = -1;
    std::int64_t at = 0, copied = 0;
  } stored;
  // The copies still to make: one stretch of one file, to where it goes.
  // Consecutive samples lie one after another in both files, so they are
  // copied a stretch at a time (a copy per sample costs more than the
  // copying itself).
  struct Copy {
    int file = -1;
    std::int64_t from = 0, to = 0, count = 0;
  } pending;
};

// An I/O context on the descriptor (which stays the caller's to close, and
// must outlive it): reading and seeking, or with `writable` writing and
// seeking. Nothing when memory runs out.
ffmpeg::IOContextPtr descriptorIO(Descriptor& descriptor, bool writable);

// Exactly `count` bytes at `at`, read or written: 0, or an FFmpeg error
// (AVERROR(EIO) for a file that ends before them).
int readBytesAt(int fd, std::uint8_t* into, std::size_t count, std::int64_t at);
int writeBytesAt(int fd, const std::uint8_t* from, std::size_t count, std::int64_t at);

// Makes the copies still pending (before the file they come from is
// closed, and before the movie is finished). 0 or an FFmpeg error.
int finishCopies(Descriptor& descriptor);

}  // namespace zem::encoder
