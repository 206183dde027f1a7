#include "media/asset.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
}

#include "media/ffmpeg/ffmpeg_types.h"
#include "media/ffmpeg/sound_conversion.h"

namespace zem::encoder::media {

namespace {

bool isTrack(const Asset::Impl::Stream& stream, MediaType type) {
  if (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) return false;  // cover art
  const AVMediaType kind = stream.parameters->codec_type;
  return type == MediaType::video ? kind == AVMEDIA_TYPE_VIDEO : kind == AVMEDIA_TYPE_AUDIO;
}

}  // namespace

std::shared_ptr<Asset> Asset::load(const std::string& path, std::string& error) {
  // Only files: a pipe or a device would never end a load (or a read).
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  AVFormatContext* opened = nullptr;
  int result = avformat_open_input(&opened, ("file:" + path).c_str(), nullptr, nullptr);
  if (result < 0) {
    error = ffmpeg::describe(result);
    return nullptr;
  }
  ffmpeg::InputPtr context(opened);
  result = avformat_find_stream_info(opened, nullptr);
  if (result < 0) {
    error = ffmpeg::describe(result);
    return nullptr;
  }
  for (unsigned i = 0; i < opened->nb_streams; ++i) {
    const AVStream* stream = opened->streams[i];
    Impl::Stream kept;
    kept.parameters.reset(avcodec_parameters_alloc());
    if (!kept.parameters || (result = avcodec_parameters_copy(kept.parameters.get(), stream->codecpar)) < 0) {
      error = ffmpeg::describe(kept.parameters ? result : AVERROR(ENOMEM));
      return nullptr;
    }
    kept.timeBase = stream->time_base;
    kept.disposition = stream->disposition;
    std::size_t size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(std::int32_t)) {
      kept.displayMatrix.emplace();
      std::memcpy(kept.displayMatrix->data(), matrix, 9 * sizeof(std::int32_t));
    }
    impl->streams.push_back(std::move(kept));
  }
  if (opened->duration != AV_NOPTS_VALUE && opened->duration >= 0) {
    impl->duration = Time{opened->duration, AV_TIME_BASE};
  } else {
    // The longest track that says how long it is.
    std::optional<Time> longest;
    for (unsigned i = 0; i < opened->nb_streams; ++i) {
      const AVStream* stream = opened->streams[i];
      if (stream->duration == AV_NOPTS_VALUE || stream->duration < 0) continue;
      Time length = timeOf(stream->duration, stream->time_base);
      if (!longest || compare(length, *longest) > 0) longest = length;
    }
    impl->duration = longest;
  }
  return std::shared_ptr<Asset>(new Asset(std::move(impl)));
}

ffmpeg::InputPtr reopen(const Asset& asset, int& result) {
  AVFormatContext* opened = nullptr;
  result = avformat_open_input(&opened, ("file:" + asset.path()).c_str(), nullptr, nullptr);
  if (result < 0) return nullptr;
  ffmpeg::InputPtr context(opened);
  // Demuxers only ever clear this flag once past the header, so a header
  // that declares its streams now declared them when the asset was loaded.
  const auto& probed = asset.impl().streams;
  if (!(opened->ctx_flags & AVFMTCTX_NOHEADER) && opened->nb_streams == probed.size()) {
    for (unsigned i = 0; i < opened->nb_streams; ++i)
      if ((result = avcodec_parameters_copy(opened->streams[i]->codecpar, probed[i].parameters.get())) < 0)
        return nullptr;
    return context;
  }
  result = avformat_find_stream_info(opened, nullptr);
  return result < 0 ? nullptr : std::move(context);
}

Asset::Asset(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Asset::~Asset() = default;

const std::string& Asset::path() const { return impl_->path; }

std::vector<AssetTrack> Asset::tracks(MediaType type) const {
  std::vector<AssetTrack> found;
  for (std::size_t i = 0; i < impl_->streams.size(); ++i)
    if (isTrack(impl_->streams[i], type)) found.push_back({shared_from_this(), int(i), type});
  return found;
}

std::optional<Time> Asset::duration() const { return impl_->duration; }

AffineTransform Asset::preferredTransform(const AssetTrack& track) const {
  AffineTransform transform;
  if (!track || track.index >= int(impl_->streams.size())) return transform;
  const auto& kept = impl_->streams[std::size_t(track.index)].displayMatrix;
  if (!kept) return transform;
  const std::int32_t* matrix = kept->data();
  // The display matrix is the movie file's own (16.16 fixed point): a b in
  // its first row, c d in its second, the translation in its third.
  auto fixed = [](std::int32_t v) { return double(v) / 65536.0; };
  transform = {fixed(matrix[0]), fixed(matrix[1]), fixed(matrix[3]),
               fixed(matrix[4]), fixed(matrix[6]), fixed(matrix[7])};
  return transform;
}

Size Asset::naturalSize(const AssetTrack& track) const {
  if (!track || track.index >= int(impl_->streams.size())) return {};
  const AVCodecParameters* parameters = impl_->streams[std::size_t(track.index)].parameters.get();
  return {double(parameters->width), double(parameters->height)};
}

bool Asset::isDecodable(const AssetTrack& track) const {
  if (!track || track.index >= int(impl_->streams.size())) return false;
  const AVCodecParameters* parameters = impl_->streams[std::size_t(track.index)].parameters.get();
  if (!avcodec_find_decoder(parameters->codec_id)) return false;
  if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) return true;
  const int channels = parameters->ch_layout.nb_channels;
  return channels >= 1 && channels <= kMostMixedChannels;
}

}  // namespace zem::encoder::media
