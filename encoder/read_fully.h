// Exact-length reads from a stream that may deliver any number of bytes at
// a time.
#pragma once

#include <cstdint>

namespace zem::encoder {

// Reads exactly `count` bytes from `fd` into `buffer`, repeating short
// reads and waiting when a non-blocking descriptor has nothing yet. False
// when the input ends first, with `error` 0, or when a read fails, with
// `error` the errno; the bytes already read are then left in `buffer`
// unused. A count below 1 reads nothing and gives true.
bool readFully(int fd, std::int64_t count, std::uint8_t* buffer, int& error);

// When `fd` is a pipe, asks the kernel for a larger pipe buffer (up to what
// an unprivileged process may have), so that frames of megabytes cross it
// in a few hand-overs between writer and reader instead of hundreds. The
// writer still blocks once the buffer is full. Anything else is left alone.
void widenPipe(int fd);

}  // namespace zem::encoder
