#include "media/composition.h"

#include <cstring>

#include "media/ffmpeg/ffmpeg_types.h"

namespace zem::encoder::media {

namespace {

const Asset::Impl::Stream* streamOf(const AssetTrack& track) {
  const auto& streams = track.asset->impl().streams;
  if (track.index < 0 || track.index >= int(streams.size())) return nullptr;
  return &streams[std::size_t(track.index)];
}

// Why samples described by `next` cannot follow those described by `first`
// in one track, or nothing when they can.
std::optional<std::string> mismatch(const AVCodecParameters* first, const AVCodecParameters* next) {
  if (next->codec_id != first->codec_id)
    return std::string(avcodec_get_name(next->codec_id)) + " video cannot follow " + avcodec_get_name(first->codec_id) +
           " video in one track";
  if (next->width != first->width || next->height != first->height)
    return "a picture of " + std::to_string(next->width) + "x" + std::to_string(next->height) +
           " cannot follow one of " + std::to_string(first->width) + "x" + std::to_string(first->height) +
           " in one track";
  if (next->format != first->format || next->extradata_size != first->extradata_size ||
      (next->extradata_size > 0 && std::memcmp(next->extradata, first->extradata, std::size_t(next->extradata_size))))
    return std::string("its decoder configuration differs from the first piece's");
  return std::nullopt;
}

}  // namespace

bool CompositionTrack::insertTimeRange(TimeRange range, const AssetTrack& track, Time at, std::string& error) {
  const Asset::Impl::Stream* stream = track ? streamOf(track) : nullptr;
  if (!stream) {
    error = ffmpeg::describe(AVERROR(EINVAL));
    return false;
  }
  if (!segments_.empty()) {
    if (auto why = mismatch(streamOf(segments_.front().track)->parameters.get(), stream->parameters.get())) {
      error = *why;
      return false;
    }
  }
  segments_.push_back({track, range, at});
  return true;
}

std::vector<FormatDescription> CompositionTrack::formatDescriptions() const {
  if (segments_.empty()) return {};
  const Asset::Impl::Stream* stream = streamOf(segments_.front().track);
  auto format = std::make_shared<Format>();
  format->parameters.reset(avcodec_parameters_alloc());
  if (!format->parameters || avcodec_parameters_copy(format->parameters.get(), stream->parameters.get()) < 0) return {};
  format->timeBase = stream->timeBase;
  return {format};
}

CompositionTrack* Composition::addMutableTrack(MediaType type) {
  if (type != MediaType::video) return nullptr;
  video_ = std::make_unique<CompositionTrack>();
  return video_.get();
}

}  // namespace zem::encoder::media
