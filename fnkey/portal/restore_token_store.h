// Where the remote-desktop portal's restore token is kept between runs, so
// that the desktop asks the user once: a file of the user's state folder,
// $XDG_STATE_HOME/zembra/fnkey-remote-desktop-token (~/.local/state when
// XDG_STATE_HOME is unset or not absolute). The folder is the user's alone
// (0700) and so is the file (0600). Neither is ever used through a link:
// the file is written whole to a temporary file and renamed over the old
// one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zem::fnkey::portal {

class RestoreTokenStore {
 public:
  // The folder from the environment; none when no home can be found.
  RestoreTokenStore();
  // For tests: the folder that holds the file.
  explicit RestoreTokenStore(std::filesystem::path folder);

  // The token kept, if any: a regular file of ours, not a link, holding
  // one line of printable text.
  std::optional<std::string> load() const;
  // Keeps `token`, replacing any kept before. False when it could not be
  // written (nothing is reported: the user is then asked again next time).
  bool save(const std::string& token) const;
  // Forgets the token kept.
  void forget() const;

  const std::filesystem::path& folder() const { return folder_; }
  static constexpr const char* kFileName = "fnkey-remote-desktop-token";
  // Far past a token's length (portals give UUIDs).
  static constexpr std::size_t kMaxLength = 4096;

 private:
  // The folder opened without following a link, made if missing; -1 when
  // that fails.
  int openFolder(bool create) const;
  std::filesystem::path folder_;
};

}  // namespace zem::fnkey::portal
