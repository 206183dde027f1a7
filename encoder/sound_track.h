// Sound on its way into a movie: a file's sound stream decoded, laid on
// its own timeline from the movie's start, converted to the movie's rate,
// channels and sample format, encoded and written. A source that starts
// late or pauses keeps every sound at its time (silence in between), and so
// does one with a damaged packet, which is skipped as silence of its length.
#pragma once

#include <cstdint>
#include <optional>

#include "common/ffmpeg/ffmpeg_support.h"
#include "movie_file.h"

namespace zem::encoder {

// The most channels a mix takes (FFmpeg's resampler takes 64).
inline constexpr int kMostMixedChannels = 64;

// Whether a stream's sound can be decoded and mixed down: FFmpeg has a
// decoder for it, and it has 1 to 64 channels.
bool isMixable(const AVCodecParameters* sound);

// How the movie's sound is coded: AAC at `bitRate`, or 16-bit
// little-endian PCM; always 48 kHz stereo.
struct SoundCoding {
  bool aac = true;
  std::int64_t bitRate = 0;
};

struct SoundTrack {
  // Reading: the decoder, the conversion, and how far the sound is laid.
  ffmpeg::CodecContextPtr decoder;
  ffmpeg::FramePtr decoded;
  ffmpeg::ResampleContextPtr converter;
  AVRational sourceTimeBase{1, 1};
  std::int64_t laid = 0;            // samples laid so far, silence included
  std::optional<std::int64_t> end;  // where the sound is cut, in samples
  int damagedInARow = 0;
  // Writing: the encoder, the samples waiting for a whole frame of it, its
  // stream in the movie.
  ffmpeg::CodecContextPtr encoder;
  ffmpeg::AudioFifoPtr waiting;
  ffmpeg::FramePtr frame;
  std::int64_t encoded = 0;  // samples handed to the encoder
  AVStream* stream = nullptr;
  MovieFile* movie = nullptr;
  // Where a step failed: in reading the source, or in writing the movie.
  int readFailure = 0, writeFailure = 0;
};

// Opens the decoder for `source`, a stream of an open file; the sound is
// cut `end` microseconds into the movie, or runs to its own end. 0, or an
// FFmpeg error when it cannot be decoded.
int openSoundSource(SoundTrack& track, const AVStream* source, std::optional<std::int64_t> end);

// Opens the encoder and adds the sound's stream to `movie` (before its
// header is written). 0 or an FFmpeg error.
int openSoundCoding(SoundTrack& track, const SoundCoding& coding, MovieFile& movie);

// Takes the source's next packet (nothing: the source's end): decodes it
// and writes every whole frame of sound laid by then into the movie. False
// when a step failed (the track's readFailure or writeFailure says which).
bool takeSound(SoundTrack& track, const AVPacket* packet);

// Whether the sound has reached its cut.
bool soundEnded(const SoundTrack& track);

// How far the sound laid reaches, in microseconds.
std::int64_t soundLaidUntil(const SoundTrack& track);

// Decodes and lays what the decoder and the conversion still hold, encodes
// the rest (a short last frame) and drains the encoder. False as takeSound.
bool finishSound(SoundTrack& track);

}  // namespace zem::encoder
