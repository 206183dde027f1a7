// Movies and sound files read through a descriptor of the command's own:
// only regular files (a pipe or a device would never end a read), and a
// file opened again later can be checked to be the one that was read.
#pragma once

#include <sys/stat.h>

#include <string>

#include <memory>

#include "common/ffmpeg/ffmpeg_support.h"
#include "descriptor_io.h"

namespace zem::encoder {

// What makes a file the one that was read: a file put in its place,
// rewritten or cut since differs in at least one of these.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};
bool operator==(const FileIdentity& a, const FileIdentity& b);

// An input open for reading: its descriptor, and FFmpeg's demuxer on it
// with the file's header read.
struct SourceFile {
  std::unique_ptr<Descriptor> file = std::make_unique<Descriptor>();
  FileIdentity identity;
  ffmpeg::IOContextPtr io;
  ffmpeg::InputPtr demuxer;

  SourceFile() = default;
  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  ~SourceFile();
};

// Opens the file at `path` and reads its header. False, with `error`
// saying why in the system's or FFmpeg's words, when there is no such file,
// when it is a folder ("Is a directory") or anything else that is not a
// regular file ("not a regular file"), or when FFmpeg reads no media in it.
bool openSource(const std::string& path, SourceFile& source, std::string& error);

// Opens again a file read before (a join loads each piece, then opens it
// again to copy it): it must still be the file that was read, or the
// error is "changed during the join". Its format is known: it is not
// guessed again.
bool openSourceAgain(const std::string& path, const FileIdentity& identity, const AVInputFormat* format,
                     SourceFile& source, std::string& error);

// The file's first stream of `type` (cover art is no video), or -1.
int firstStream(const AVFormatContext* file, AVMediaType type);

// Opens a decoder for `stream` (its packets' times in its time base), on
// as many threads as the machine has cores. 0 or an FFmpeg error.
int openDecoder(const AVStream* stream, ffmpeg::CodecContextPtr& decoder);

}  // namespace zem::encoder
