#include "join.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "command_line.h"
#include "common/dispatch_group.h"
#include "finish_movie.h"
#include "media/asset.h"
#include "media/asset_reader.h"
#include "media/composition.h"
#include "media/media_input.h"
#include "media/movie_writer.h"
#include "output_file.h"
#include "pump.h"

namespace zem::encoder {

namespace {

// What a piece's load gives the command.
struct PieceSlots {
  media::AssetTrack track;
  media::Time duration = media::kTimeZero;
  std::optional<std::string> error;
};

PieceSlots loadPiece(const std::string& piece) {
  PieceSlots slots;
  std::string error;
  auto asset = media::Asset::load(piece, error);
  if (!asset) {
    slots.error = error;
    return slots;
  }
  auto tracks = asset->tracks(media::MediaType::video);
  if (!tracks.empty()) slots.track = tracks.front();
  auto duration = asset->duration();
  if (!duration) {
    slots.error = "its duration is not a finite time";
    return slots;
  }
  slots.duration = *duration;
  return slots;
}

bool isMpeg4(std::string path) {
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return path.ends_with(".mp4");
}

media::AudioSettings soundReading() {
  media::AudioSettings pcm;  // 16-bit little-endian interleaved, the file's own rate and channels
  pcm.format = media::AudioFormatID::linearPCM;
  return pcm;
}

media::AudioSettings soundWriting(bool mpeg4) {
  media::AudioSettings settings;
  settings.sampleRate = 48000;
  settings.channels = 2;
  if (mpeg4) {
    settings.format = media::AudioFormatID::mpeg4AAC;
    settings.bitRate = 192000;
  } else {
    settings.format = media::AudioFormatID::linearPCM;
    settings.bitDepth = 16;
  }
  return settings;
}

}  // namespace

Outcome join(const std::vector<std::string>& own) {
  if (own.size() < 3) return failed(std::string(joinUsage));
  const std::string& out = own[0];
  const std::string& sound = own[1];
  const bool mpeg4 = isMpeg4(out);
  // An out that is the sound or a piece would be removed before it is read.
  std::vector<std::string> inputs(own.begin() + 2, own.end());
  if (sound != "-") inputs.push_back(sound);
  if (isAnInput(out, inputs)) return failed("cannot write " + out);
  removeOldOutput(out);

  auto composition = std::make_shared<media::Composition>();
  media::CompositionTrack* video = composition->addMutableTrack(media::MediaType::video);
  if (!video) return failed("no video track");

  // The timeline: each piece's whole-asset duration, end to end.
  media::Time cursor = media::kTimeZero;
  for (std::size_t k = 2; k < own.size(); ++k) {
    const std::string& piece = own[k];
    const PieceSlots slots = loadPiece(piece);
    if (!slots.track || slots.error) return failed("piece " + piece + ": " + slots.error.value_or("no video"));
    std::string insertion;
    if (!video->insertTimeRange({media::kTimeZero, slots.duration}, slots.track, cursor, insertion))
      return failed("piece " + piece + ": " + insertion);
    cursor = media::add(cursor, slots.duration);
  }
  const media::Time total = cursor;

  std::unique_ptr<media::MovieWriter> writer =
      media::MovieWriter::create(out, mpeg4 ? media::FileType::mpeg4 : media::FileType::quickTimeMovie);
  if (!writer) return failed("cannot write " + out);
  writer->setShouldOptimizeForNetworkUse(mpeg4);

  std::string readError;
  std::shared_ptr<media::AssetReader> reader = media::AssetReader::create(composition, readError);
  if (!reader) return failed("cannot read the pieces");
  auto videoOutput = media::ReaderOutput::track(*video);
  reader->addOutput(videoOutput);

  media::FormatDescription hint;
  if (auto formats = video->formatDescriptions(); !formats.empty()) hint = formats.front();
  auto videoInput = media::MediaInput::passthrough(media::MediaType::video, hint);
  writer->addInput(videoInput);

  // The sound, when there is one that can be read: the file's only.
  std::shared_ptr<media::AssetReader> soundReader;
  std::shared_ptr<media::ReaderOutput> soundOutput;
  std::shared_ptr<media::MediaInput> soundInput;
  if (sound != "-") {
    media::AssetTrack soundTrack;
    std::shared_ptr<media::Asset> soundAsset;
    std::string ignored;
    soundAsset = media::Asset::load(sound, ignored);
    // A track that cannot be decoded and mixed to stereo (no decoder, more
    // channels than a mix takes) is no sound either.
    if (soundAsset) {
      auto tracks = soundAsset->tracks(media::MediaType::audio);
      if (!tracks.empty() && soundAsset->isDecodable(tracks.front())) soundTrack = tracks.front();
    }
    if (soundTrack) soundReader = media::AssetReader::create(soundAsset, ignored);
    if (soundReader) {
      soundReader->setTimeRange({media::kTimeZero, total});
      soundOutput = media::ReaderOutput::track(soundTrack, soundReading());
      soundReader->addOutput(soundOutput);
      soundInput = media::MediaInput::audio(soundWriting(mpeg4));
      writer->addInput(soundInput);
    }
  }

  if (!reader->startReading()) return failed("read: " + reader->error().value_or(""));
  if (soundReader && !soundReader->startReading()) return failed("sound: " + soundReader->error().value_or(""));
  if (!writer->startWriting()) return failed("write: " + errorText(*writer));
  writer->startSession(media::kTimeZero);

  DispatchGroup group;
  std::vector<std::unique_ptr<SerialQueue>> pumps;
  pumps.push_back(pump(videoInput, videoOutput, "video", group));
  if (soundInput) pumps.push_back(pump(soundInput, soundOutput, "sound", group));
  group.wait();
  // A piece or sound that could not be read to its end is no success, whatever
  // the writer makes of what it got.
  if (reader->status() == media::ReaderStatus::failed) return failed("read: " + reader->error().value_or(""));
  if (soundReader && soundReader->status() == media::ReaderStatus::failed)
    return failed("sound: " + soundReader->error().value_or(""));
  return finishMovie(*writer, "ok");
}

}  // namespace zem::encoder
