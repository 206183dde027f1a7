// What one open track holds, shared by the module's files: the encoding
// (track_encoding.cpp), the file's safe placement in its folder
// (track_placement.cpp) and the rewrite at close (track_remux.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ffmpeg/ffmpeg_support.h"

struct ZemTrackFile {
  int directory = -1;  // the folder, through a descriptor of the track's own
  std::string name;    // the file's name in it
  int sampleRate = 0;
  int fd = -1;
  bool regular = false;   // a file of our own: synced to the disk and rewritten at close
  std::string temporary;  // its name until the header is ready (empty after)
  zem::ffmpeg::CodecContextPtr encoder;
  zem::ffmpeg::OutputPtr muxer;  // writes through `io`, which collects the output in `unwritten`
  zem::ffmpeg::IOContextPtr io;
  zem::ffmpeg::AudioFifoPtr fifo;  // samples waiting for a whole encoder frame
  zem::ffmpeg::FramePtr frame;
  zem::ffmpeg::ResampleContextPtr pacer;  // once a device's pace was not 1
  double paceCarry = 0;                   // the fraction of a sample the pace still owes
  std::vector<float> paced;
  zem::ffmpeg::PacketPtr packet;
  std::vector<std::uint8_t> unwritten;  // muxer output not yet in the file
  std::int64_t appended = 0;            // samples taken in so far
  std::int64_t encoded = 0;             // samples handed to the encoder so far
  std::int64_t fragment = 0;            // samples in the fragment not yet cut
  bool indexWritten = false;            // the fragmented file's initial index
  bool audioOnDisk = false;             // a whole fragment has reached the file
  std::int64_t refused = 0;             // samples not kept while the held output was full
  std::int64_t refusedSinceTry = 0;     // of them, since the disk was last tried
  bool writing = false;                 // fully opened and not yet closed
};

namespace zem::recorder::trackfile {

using Failure = std::optional<std::string>;

// The muxer the ".m4a" extension selects: MPEG-4 audio with the "M4A "
// brand.
inline constexpr const char* kMuxer = "ipod";

// track_encoding.cpp
Failure openCoder(ZemTrackFile& file, double sampleRate);
// Writes the fragmented file's header once the file is in place.
Failure startFragments(ZemTrackFile& file);
Failure appendTrack(ZemTrackFile& file, const float* samples, std::size_t count, double pace = 1);
// Encodes what is left and completes the fragmented file.
Failure finishFragments(ZemTrackFile& file);
void releaseCoder(ZemTrackFile& file);

// track_placement.cpp
Failure createTrackFile(ZemTrackFile& file);
Failure nameTrackFile(ZemTrackFile& file);
void removeUnnamed(ZemTrackFile& file);
// A new hidden file of our own beside the track: ".<stem>.<random><tag>.m4a".
int createSibling(const ZemTrackFile& file, const char* tag, std::string& created);
void closeDescriptors(ZemTrackFile& file);

// track_remux.cpp
Failure rewritePlain(ZemTrackFile& file, int frameSize);

}  // namespace zem::recorder::trackfile
