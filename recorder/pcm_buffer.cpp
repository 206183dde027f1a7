#include "pcm_buffer.h"

#include <limits>

namespace zem::recorder {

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

std::optional<AudioFormat> AudioFormat::interleavedFloat(double rate, std::uint32_t channels) {
  if (!(rate > 0) || rate > 1e6) return std::nullopt;
  if (channels == 0 || channels > 64) return std::nullopt;
  return AudioFormat{rate, channels, true, Sample::Float32};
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
