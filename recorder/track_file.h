// One mono AAC track in an MPEG-4 audio file (.m4a), written with FFmpeg.
//
// While a track is being written the file is fragmented MPEG-4: every half
// second of audio the muxer cuts a fragment and the bytes go to the disk, so
// a recorder that is killed leaves a file that decodes up to within about
// half a second of the kill. Closing the track rewrites it, by packet copy,
// as a plain MPEG-4 audio file with its index in front, which players read
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace zem {

struct TrackFile {
  std::filesystem::path path;
  int sampleRate = 0;
  int fd = -1;
  bool regular = false;  // a regular file: synced to the disk and rewritten at close
  AVCodecContext* encoder = nullptr;
  AVFormatContext* muxer = nullptr;  // its pb collects the output in `unwritten`
  AVAudioFifo* fifo = nullptr;       // samples waiting for a whole encoder frame
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<std::uint8_t> unwritten;  // muxer output not yet in the file
  std::int64_t appended = 0;            // samples taken in so far
  std::int64_t encoded = 0;             // samples handed to the encoder so far
  std::int64_t fragment = 0;            // samples in the fragment not yet cut
  bool indexWritten = false;            // the fragmented file's initial index
  bool writing = false;                 // fully opened and not yet closed
};

// Finishes the track (as closeTrackFile) and frees it, so that dropping the
// last owner of an open track completes its file.
struct TrackFileCloser {
  void operator()(TrackFile* file) const;
};
using TrackFilePtr = std::unique_ptr<TrackFile, TrackFileCloser>;

struct OpenedTrackFile {
  TrackFilePtr file;  // absent when the open failed
  std::string error;  // FFmpeg's (or the system's) description of the failure
};

// Creates (or truncates) the file at `path` for a mono AAC-LC track at
// `sampleRate`, which must be a rate AAC has.
OpenedTrackFile openTrackFile(const std::filesystem::path& path, double sampleRate);

// Appends `count` mono samples at the track's rate. Samples the AAC encoder
// cannot take (NaN, infinities, magnitudes past 65536) go in as silence or at
// that limit. Returns the description of a failure, or nothing. A failed write to the disk keeps its bytes and
// retries them with the next fragment, so nothing is dropped when the disk
// takes data again; the track stays usable after any failure.
std::optional<std::string> appendToTrackFile(TrackFile& file, const float* samples, std::size_t count);

// Encodes what is left, completes the fragmented file, then replaces it with
// the plain file. When the rewrite fails the fragmented file stays (it holds
// the same audio). Frees the FFmpeg state; a second call does nothing.
// Returns the description of the first failure, or nothing.
std::optional<std::string> closeTrackFile(TrackFile& file);

}  // namespace zem
