// The folder a recording's tracks are written in, held open by a descriptor
// for the recording's life. The tracks are created, named and rewritten
// through it, so a folder the user renames while recording keeps its
// recording, and the final event can say where the folder is now. A
// recording also takes the folder for itself, so that a second recorder
// started into the same folder cannot replace its tracks.
//
// Threads: opened and taken at set-up, before any capture runs; afterwards
// used from the write queue only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zem::recorder {

class TrackFolder {
 public:
  explicit TrackFolder(std::filesystem::path path);  // touches nothing
  ~TrackFolder();
  TrackFolder(const TrackFolder&) = delete;
  TrackFolder& operator=(const TrackFolder&) = delete;

  // The folder's descriptor, opened on the first call and tried again
  // after a failure; -1 with the system's description of why.
  int open(std::string& failure);
  // Takes the folder for this process while it stays open (a lock on the
  // folder itself: no file is left in it, and the lock goes however the
  // process ends). False only when another process holds it.
  bool take();
  // Where the folder is now, through its descriptor: its path after any
  // rename, nothing once it has been deleted. Before it is opened: the
  // path it was given.
  std::optional<std::filesystem::path> whereNow() const;
  // Whether `name` is a file in the folder now.
  bool holds(const std::string& name) const;

  const std::filesystem::path given;

 private:
  int fd_ = -1;
};

}  // namespace zem::recorder
