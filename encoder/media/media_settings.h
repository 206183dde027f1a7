// What readers produce and writer inputs take, in the terms of the settings
// dictionaries of the commands.
#pragma once

#include <cstdint>
#include <optional>

#include "media/asset.h"
#include "media/media_time.h"

namespace zem::encoder::media {

enum class AudioFormatID { linearPCM, mpeg4AAC };

struct AudioSettings {
  AudioFormatID format = AudioFormatID::linearPCM;
  std::optional<int> sampleRate;  // absent: the source's
  std::optional<int> channels;    // absent: the source's
  int bitDepth = 16;              // linear PCM
  bool isFloat = false, isBigEndian = false, isNonInterleaved = false;
  std::optional<std::int64_t> bitRate;  // AAC, bits per second
};

// Bi-planar 8-bit 4:2:0 video range ('420v'): what a video composition
// renders into. The FFmpeg layer keeps the planes apart (planar 4:2:0), the
// layout its H.264 encoder takes.
inline constexpr std::uint32_t pixelFormat420YpCbCr8BiPlanarVideoRange = 0x34323076;

// How a video composition renders one track: the layer transform (the
// track's orientation, moved into place and scaled), the render size, the
// colour of the result.
struct VideoComposition {
  int renderWidth = 0, renderHeight = 0;
  Time frameDuration{1, 30};
  bool bt709 = true;  // ITU-R BT.709 primaries, transfer and matrix
  TimeRange timeRange;
  AffineTransform layerTransform;  // at time zero
};

}  // namespace zem::encoder::media
