// Writing a movie: the new file a command created at its out path, written
// only through the descriptor it was created with, by FFmpeg's muxer. What
// happens at the path afterwards (the folder renamed, another file put
// there) never reaches the movie, and the movie never reaches it.
#pragma once

#include <cstdint>
#include <string>

#include "common/ffmpeg/ffmpeg_support.h"
#include "descriptor_io.h"

namespace zem::encoder {

enum class Container { mpeg4, quickTime };

struct MovieFile {
  Descriptor file;
  ffmpeg::IOContextPtr io;
  ffmpeg::OutputPtr muxer;

  MovieFile() = default;
  MovieFile(const MovieFile&) = delete;
  MovieFile& operator=(const MovieFile&) = delete;
  ~MovieFile();
};

// Creates the file at `path` (it must not exist: the command removed what
// an earlier run left there) with a muxer for `container` on it. False
// when it cannot: no such folder, no permission, or something still at
// the path (a device, a pipe, a folder, a file that could not be removed).
bool createMovie(const std::string& path, Container container, MovieFile& movie);

// Writes the file's header once every stream is added. With
// `frontIndexBytes` above 0, that much room is kept after the header, and
// finishing writes the index there (front_index.h). 0 or an FFmpeg error.
int startMovie(MovieFile& movie, std::int64_t frontIndexBytes = 0);

// Writes `packet` (times in `timeBase`) as the next sample of `stream`;
// the packet is taken. 0 or an FFmpeg error.
int writeSample(MovieFile& movie, AVPacket* packet, AVRational timeBase, const AVStream* stream);

// Encodes `frame` with `encoder` (nothing: drains it) and writes every
// packet that comes out as a sample of `stream`. 0 or an FFmpeg error.
int encodeInto(MovieFile& movie, AVCodecContext* encoder, const AVStream* stream, const AVFrame* frame);

// Writes what the muxer still holds and the index. 0 or an FFmpeg error.
int finishMovie(MovieFile& movie);

}  // namespace zem::encoder
