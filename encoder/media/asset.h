// A movie or sound file as the commands see it: its tracks by kind, its
// duration as a whole, and the video track's orientation and size.
//
// Threads: an asset is loaded once and then only read, from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/media_time.h"

namespace zem::encoder::media {

enum class MediaType { video, audio };

// A 2-D affine transform as movie files store it: a point (x, y) goes to
// (a x + c y + tx, b x + d y + ty).
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

struct Size {
  double width = 0, height = 0;
};

class Asset;

struct AssetTrack {
  std::shared_ptr<const Asset> asset;
  int index = -1;  // the stream in the file
  MediaType type = MediaType::video;
  explicit operator bool() const { return asset != nullptr && index >= 0; }
};

class Asset : public std::enable_shared_from_this<Asset> {
 public:
  struct Impl;

  // Reads the file's description (its tracks and their formats, its
  // duration). Nothing when it is no media file it can read; `error` then
  // says why.
  static std::shared_ptr<Asset> load(const std::string& path, std::string& error);
  ~Asset();
  Asset(const Asset&) = delete;
  Asset& operator=(const Asset&) = delete;

  const std::string& path() const;
  std::vector<AssetTrack> tracks(MediaType type) const;
  // The duration of the asset as a whole (the container's, which covers its
  // longest track); nothing when it is not a finite time.
  std::optional<Time> duration() const;
  // Of a video track: how it is to be turned for display (identity when the
  // file says nothing), and its picture size as stored.
  AffineTransform preferredTransform(const AssetTrack& track) const;
  Size naturalSize(const AssetTrack& track) const;
  // Whether the track's samples can be decoded, and for sound mixed down:
  // a decoder for its codec and, for sound, 1 to 64 channels.
  bool isDecodable(const AssetTrack& track) const;

  const Impl& impl() const { return *impl_; }

 private:
  explicit Asset(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem::encoder::media
