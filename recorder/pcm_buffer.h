// Linear PCM formats and buffers: what a capture hands to the track
// writers. A buffer owns its samples, either interleaved in one area or one
// area per channel, and exposes them as a buffer list the way a capture
// callback fills them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zem::recorder {

struct AudioFormat {
  enum class Sample { Float32, Float64, Int16, Int32 };
  double sampleRate = 0;
  std::uint32_t channelCount = 0;
  bool interleaved = true;
  Sample sample = Sample::Float32;

  std::uint32_t bytesPerSample() const;
  // Interleaved 32-bit float at `rate` with `channels`, as captures deliver
  // it; nothing for a rate or channel count no buffer can have.
  static std::optional<AudioFormat> interleavedFloat(double rate, std::uint32_t channels);
};

// One area of a buffer: all its channels interleaved, or one channel.
struct AudioBuffer {
  std::uint32_t channels = 0;  // interleaved channels in this area
  std::uint32_t byteSize = 0;
  void* data = nullptr;
};

class PCMBuffer {
 public:
  // A zeroed buffer able to hold `frameCapacity` frames, or nullptr when the
  // capacity is 0 or too large.
  static std::shared_ptr<PCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

  const AudioFormat& format() const { return format_; }
  std::uint32_t frameCapacity() const { return capacity_; }
  std::uint32_t frameLength() const { return length_; }
  // Sets the number of valid frames (at most the capacity); the buffer
  // list's byte sizes follow.
  void setFrameLength(std::uint32_t frames);

  // One pointer per channel for float formats, nothing otherwise. In an
  // interleaved buffer every pointer starts at that channel's first sample
  // in the one area, and consecutive frames are stride() samples apart.
  const float* floatChannel(std::uint32_t channel) const;
  bool hasFloatData() const { return format_.sample == AudioFormat::Sample::Float32; }
  std::uint32_t stride() const { return format_.interleaved ? format_.channelCount : 1; }

  std::span<AudioBuffer> buffers() { return list_; }
  std::span<const AudioBuffer> buffers() const { return list_; }

 private:
  PCMBuffer() = default;
  AudioFormat format_;
  std::uint32_t capacity_ = 0;
  std::uint32_t length_ = 0;
  std::vector<std::vector<std::uint8_t>> storage_;
  std::vector<AudioBuffer> list_;
};

}  // namespace zem::recorder
