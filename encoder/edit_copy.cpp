#include "edit_copy.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "command_line.h"
#include "common/dispatch_group.h"
#include "edit_geometry.h"
#include "finish_movie.h"
#include "media/asset.h"
#include "media/asset_reader.h"
#include "media/movie_writer.h"
#include "media/pixel_buffer_adaptor.h"
#include "media/video_input.h"
#include "output_file.h"
#include "pump.h"

namespace zem::encoder {

namespace {

media::VideoSettings videoSettings(const EditGeometry& g) {
  media::VideoSettings settings;
  settings.codec = media::VideoCodec::h264;
  settings.width = g.width;
  settings.height = g.height;
  settings.averageBitRate = g.width * g.height * 5;
  // A key frame at least every 15 frames, and at least every half second
  // at 30 frames a second: 15 frames either way.
  settings.maxKeyFrameInterval = 15;
  settings.expectedSourceFrameRate = 30;
  settings.profileLevel = media::ProfileLevel::h264HighAutoLevel;
  settings.bt709Colour = true;
  return settings;
}

media::AudioSettings soundReading() {
  media::AudioSettings pcm;
  pcm.format = media::AudioFormatID::linearPCM;
  pcm.sampleRate = 48000;
  pcm.channels = 2;
  return pcm;
}

media::AudioSettings soundWriting() {
  media::AudioSettings aac;
  aac.format = media::AudioFormatID::mpeg4AAC;
  aac.sampleRate = 48000;
  aac.channels = 2;
  aac.bitRate = 160000;
  return aac;
}

// The video feeder's state: the main thread sets it up before the feeder
// is registered; after that only the feeder touches it, one call at a time.
struct Feeder {
  std::int64_t index = 0;
  std::int64_t total = 0;
  media::PixelBuffer held;
  media::SampleBuffer current;
  std::shared_ptr<media::ReaderOutput> output;
  std::shared_ptr<media::VideoInput> input;
  std::shared_ptr<media::PixelBufferAdaptor> adaptor;
  DispatchGroup* group = nullptr;
  bool ended = false;

  void end() {
    ended = true;
    input->markAsFinished();
    group->leave();
  }

  // Sample and hold to 30 frames a second: output frame n shows the latest
  // source frame at or before n / 30 s.
  void feed() {
    if (ended || !input->isReadyForMoreMediaData()) return;
    for (;;) {
      if (index >= total) return end();
      const media::Time t{index, 30};
      while (current && media::compare(current.presentationTime(), t) <= 0) {
        held = current.imageBuffer();
        current = output->copyNextSampleBuffer();
      }
      if (!held) {
        if (!current) return end();
        held = current.imageBuffer();
        if (!held) return end();
      }
      if (!adaptor->appendPixelBuffer(held, t)) return end();
      ++index;
      if (!input->isReadyForMoreMediaData()) return;
    }
  }
};

}  // namespace

Outcome editCopy(const std::vector<std::string>& own) {
  if (own.size() != 2) return failed(std::string(editCopyUsage));
  const std::string& in = own[0];
  const std::string& out = own[1];
  // An out that is in would be removed before it is read.
  if (isAnInput(out, {in})) return failed("cannot write " + out);
  std::string loadError;
  std::shared_ptr<media::Asset> asset = media::Asset::load(in, loadError);
  removeOldOutput(out);

  // A file that is no media to read has no picture either.
  std::vector<media::AssetTrack> videoTracks =
      asset ? asset->tracks(media::MediaType::video) : std::vector<media::AssetTrack>{};
  if (videoTracks.empty()) return failed("no picture in " + in);
  const media::AssetTrack track = videoTracks.front();
  const EditGeometry geometry = editGeometry(asset->naturalSize(track), asset->preferredTransform(track));
  const std::optional<media::Time> duration = asset->duration();
  // N comes from the duration: one that is not a finite time cannot be read.
  if (!duration) return failed("cannot read " + in);

  media::VideoComposition composition;
  composition.renderWidth = static_cast<int>(geometry.width);
  composition.renderHeight = static_cast<int>(geometry.height);
  composition.frameDuration = {1, 30};
  composition.bt709 = true;
  composition.timeRange = {media::kTimeZero, *duration};
  composition.layerTransform = geometry.layer;

  std::string readError;
  std::shared_ptr<media::AssetReader> reader = media::AssetReader::create(asset, readError);
  if (!reader) return failed("cannot read " + in);
  auto videoOutput =
      media::ReaderOutput::videoComposition(track, media::pixelFormat420YpCbCr8BiPlanarVideoRange, composition);
  reader->addOutput(videoOutput);

  std::unique_ptr<media::MovieWriter> writer = media::MovieWriter::create(out, media::FileType::mpeg4);
  if (!writer) return failed("cannot write " + out);
  writer->setShouldOptimizeForNetworkUse(true);
  auto videoInput = media::VideoInput::create(videoSettings(geometry));
  writer->addInput(videoInput);
  auto adaptor = std::make_shared<media::PixelBufferAdaptor>(videoInput, media::PixelBufferAttributes{});

  std::shared_ptr<media::ReaderOutput> soundOutput;
  std::shared_ptr<media::MediaInput> soundInput;
  // Sound that cannot be decoded and mixed to stereo is left out, as none.
  if (auto soundTracks = asset->tracks(media::MediaType::audio);
      !soundTracks.empty() && asset->isDecodable(soundTracks.front())) {
    soundOutput = media::ReaderOutput::audioMix(soundTracks.front(), soundReading());
    reader->addOutput(soundOutput);
    soundInput = media::MediaInput::audio(soundWriting());
    writer->addInput(soundInput);
  }

  if (!reader->startReading()) return failed("read: " + reader->error().value_or(""));
  if (!writer->startWriting()) return failed("write: " + errorText(*writer));
  writer->startSession(media::kTimeZero);

  DispatchGroup group;
  auto feeder = std::make_shared<Feeder>();
  feeder->total = static_cast<std::int64_t>(std::floor(media::seconds(*duration) * 30));
  feeder->output = videoOutput;
  feeder->input = videoInput;
  feeder->adaptor = adaptor;
  feeder->group = &group;
  group.enter();
  feeder->current = videoOutput->copyNextSampleBuffer();
  SerialQueue videoQueue("video");
  videoInput->requestMediaDataWhenReadyOnQueue(videoQueue, [feeder] { feeder->feed(); });
  std::unique_ptr<SerialQueue> soundQueue;
  if (soundInput) soundQueue = pump(soundInput, soundOutput, "sound", group);
  group.wait();

  if (reader->status() == media::ReaderStatus::failed) return failed("read: " + reader->error().value_or(""));
  return finishMovie(*writer, "ok");
}

}  // namespace zem::encoder
