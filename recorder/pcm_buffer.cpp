#include "pcm_buffer.h"

#include <limits>

namespace zem::recorder {

using namespace hal;

std::uint32_t AudioFormat::bytesPerSample() const {
  switch (sample) {
    case Sample::Float32:
      return 4;
    case Sample::Float64:
      return 8;
    case Sample::Int16:
      return 2;
    case Sample::Int32:
      return 4;
  }
  return 0;
}

std::optional<AudioFormat> AudioFormat::fromStreamDescription(const AudioStreamBasicDescription& r) {
  if (r.mFormatID != kAudioFormatLinearPCM) return std::nullopt;
  if (!(r.mSampleRate > 0) || r.mSampleRate > 1e6) return std::nullopt;
  if (r.mChannelsPerFrame == 0 || r.mChannelsPerFrame > 64) return std::nullopt;
  if (r.mFramesPerPacket != 1) return std::nullopt;
  AudioFormat format;
  format.sampleRate = r.mSampleRate;
  format.channelCount = r.mChannelsPerFrame;
  format.interleaved = !(r.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
  bool isFloat = r.mFormatFlags & kAudioFormatFlagIsFloat;
  switch (r.mBitsPerChannel) {
    case 16:
      if (isFloat) return std::nullopt;
      format.sample = AudioFormat::Sample::Int16;
      break;
    case 32:
      format.sample = isFloat ? AudioFormat::Sample::Float32 : AudioFormat::Sample::Int32;
      break;
    case 64:
      if (!isFloat) return std::nullopt;
      format.sample = AudioFormat::Sample::Float64;
      break;
    default:
      return std::nullopt;
  }
  std::uint32_t frameBytes = format.bytesPerSample() * (format.interleaved ? format.channelCount : 1);
  if (r.mBytesPerFrame != frameBytes || r.mBytesPerPacket != frameBytes) return std::nullopt;
  return format;
}

std::shared_ptr<PCMBuffer> PCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
  if (frameCapacity == 0 || format.channelCount == 0) return nullptr;
  const std::uint32_t areas = format.interleaved ? 1 : format.channelCount;
  const std::uint32_t perArea = format.interleaved ? format.channelCount : 1;
  const std::uint64_t bytes = std::uint64_t(frameCapacity) * perArea * format.bytesPerSample();
  if (bytes > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  std::shared_ptr<PCMBuffer> buffer(new PCMBuffer);
  buffer->format_ = format;
  buffer->capacity_ = frameCapacity;
  buffer->length_ = 0;
  buffer->storage_.assign(areas, std::vector<std::uint8_t>(bytes, 0));
  for (auto& area : buffer->storage_) buffer->list_.push_back({perArea, 0, area.data()});
  return buffer;
}

void PCMBuffer::setFrameLength(std::uint32_t frames) {
  length_ = frames < capacity_ ? frames : capacity_;
  const std::uint32_t frameBytes = format_.bytesPerSample() * list_.front().channels;
  for (auto& area : list_) area.byteSize = length_ * frameBytes;
}

const float* PCMBuffer::floatChannel(std::uint32_t channel) const {
  if (!hasFloatData() || channel >= format_.channelCount) return nullptr;
  if (format_.interleaved) return reinterpret_cast<const float*>(storage_[0].data()) + channel;
  return reinterpret_cast<const float*>(storage_[channel].data());
}

}  // namespace zem::recorder
