// What a video input is asked to produce.
#pragma once

#include <cstdint>
#include <optional>

namespace zem::encoder::media {

enum class VideoCodec { h264, hevc, proRes422HQ, proRes4444 };

enum class ProfileLevel { h264HighAutoLevel };

struct VideoSettings {
  std::int64_t width = 0;
  std::int64_t height = 0;
  VideoCodec codec = VideoCodec::h264;
  // Compression properties; an absent one is left to the encoder.
  std::optional<std::int64_t> averageBitRate;       // bits per second
  std::optional<std::int64_t> maxKeyFrameInterval;  // frames
  std::optional<ProfileLevel> profileLevel;
  // Colour properties: ITU-R BT.709 primaries, transfer and matrix whatever
  // the size. Without them, pictures of standard definition get BT.601, as
  // players assume for untagged video.
  bool bt709Colour = false;
  // The rate the frames will come at. FFmpeg's rate control plans the bit
  // budget per frame with it, and it is the time base of the encoded stream.
  std::int32_t expectedSourceFrameRate = 30;
};

}  // namespace zem::encoder::media
