#include "mono_writer.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace zem::recorder {

float downmix(std::span<const float* const> areas, std::uint32_t channelCount, bool interleaved, std::uint32_t stride,
              std::uint32_t frames, float* mono) {
  float local = 0;
  for (std::uint32_t i = 0; i < frames; ++i) {
    float v = 0;
    if (channelCount > 0) {
      float s = 0;
      for (std::uint32_t c = 0; c < channelCount; ++c)
        s += interleaved ? areas[0][std::size_t(i) * stride + c] : areas[c][i];
      v = s / float(channelCount);
    }
    mono[i] = v;
    if (local <= std::fabs(v)) local = std::fabs(v);  // false for NaN
  }
  return local;
}

MonoWriter::MonoWriter(std::filesystem::path url, LineSink sink, std::shared_ptr<TrackFolder> folder)
    : url(std::move(url)),
      folder(folder ? std::move(folder) : std::make_shared<TrackFolder>(this->url.parent_path())),
      sink_(std::move(sink)) {}

void MonoWriter::write(const PCMBuffer& buffer, double at, std::optional<double> devicePace) {
  ZEM_CHECK(affinity_.holds(), "a MonoWriter is used from one queue only");
  const std::uint32_t n = buffer.frameLength();
  if (n == 0) return;
  if (!buffer.hasFloatData()) return;

  if (!file) {
    firstAt = at;
    refiningStart_ = devicePace.has_value();
    deviceFrames_ = 0;
    OpenedTrackFile opened;
    const int directory = folder->open(opened.error);
    if (directory >= 0) opened = openTrackFile(directory, url.filename().string(), buffer.format().sampleRate);
    if (!opened.file) {
      out(sink_, {{"error", "open " + url.filename().string() + ": " + opened.error}});
      return;
    }
    file = std::move(opened.file);
  } else if (refiningStart_ && devicePace) {
    // Off by the device's own pace at most: 5 ms for one 0.5% off.
    firstAt = std::min(firstAt, at - double(deviceFrames_) / buffer.format().sampleRate);
  }
  if (!devicePace) refiningStart_ = false;

  AudioFormat monoFormat;
  monoFormat.sampleRate = trackFileSampleRate(*file);
  monoFormat.channelCount = 1;
  monoFormat.interleaved = false;
  monoFormat.sample = AudioFormat::Sample::Float32;
  auto mono = PCMBuffer::make(monoFormat, n);
  if (!mono) return;
  mono->setFrameLength(n);
  auto* monoSamples = static_cast<float*>(mono->buffers()[0].data);

  const AudioFormat& format = buffer.format();
  const std::uint32_t ch = format.channelCount;
  std::vector<const float*> areas;
  if (format.interleaved) {
    if (ch > 0) areas.push_back(buffer.floatChannel(0));
  } else {
    for (std::uint32_t c = 0; c < ch; ++c) areas.push_back(buffer.floatChannel(c));
  }
  for (const float* area : areas)
    if (!area) return;  // no sample data to read
  const float local = downmix(areas, ch, format.interleaved, buffer.stride(), n, monoSamples);

  if (peak <= local) peak = local;
  frames += n;
  endAt = at + double(n) / format.sampleRate;

  if (refiningStart_) {
    deviceFrames_ += n;
    refiningStart_ = deviceFrames_ < std::int64_t(format.sampleRate);
  }

  if (auto error = appendToTrackFile(*file, monoSamples, n, devicePace.value_or(1))) reportWriteFailure(*error);
}

void MonoWriter::reportWriteFailure(const std::string& description) const {
  out(sink_, {{"error", "write " + url.filename().string() + ": " + description}});
}

void MonoWriter::writeSilence(double seconds, double at) {
  if (!file || !(seconds > 0)) return;
  AudioFormat mono;
  mono.sampleRate = trackFileSampleRate(*file);
  mono.channelCount = 1;
  mono.interleaved = false;
  // In pieces of a second, so that a long stretch never needs one huge buffer.
  const auto total = std::int64_t(seconds * mono.sampleRate + 0.5);
  const auto piece = std::int64_t(mono.sampleRate);
  for (std::int64_t done = 0; done < total;) {
    const auto n = std::uint32_t(std::min(piece, total - done));
    auto silence = PCMBuffer::make(mono, n);  // zeroed
    if (!silence) return;
    silence->setFrameLength(n);
    write(*silence, at + double(done) / mono.sampleRate);
    done += n;
  }
}

void MonoWriter::close() {
  ZEM_CHECK(affinity_.holds(), "a MonoWriter is used from one queue only");
  if (!file) return;
  bool audio = false;
  if (auto error = closeTrackFile(*file, &audio))
    out(sink_, {{"error", "close " + url.filename().string() + ": " + *error}});
  playable = audio;
  file.reset();
}

}  // namespace zem::recorder
