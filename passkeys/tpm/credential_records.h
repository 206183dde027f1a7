// Credential records: one file per credential in the user's passkey folder
// ($XDG_DATA_HOME/zembra/passkeys, ~/.local/share/zembra/passkeys when
// that is unset). The folder is 0700 and the files 0600; a record is
// written whole (a new file, synced, then renamed over its name) and
// neither the folder's last two steps nor a record is ever opened through
// a link. Records are read with their sizes checked: a damaged one is
// named, never trusted.
//
// Threads: a RecordFolder is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform.h"
#include "tpm/tpm_keys.h"

namespace zem::passkeys::tpm {

struct CredentialRecord {
  Bytes credentialId;
  std::string rpId;
  Bytes userHandle;
  std::string name;
  std::optional<std::string> displayName;
  std::int64_t created = 0;  // microseconds since 1970
  WrappedKey key;
};

// Limits a record keeps to.
inline constexpr std::size_t kCredentialIdSize = 32;
inline constexpr std::size_t kMaxRpIdSize = 253;  // a domain name's
inline constexpr std::size_t kMaxUserHandleSize = 64;
inline constexpr std::size_t kMaxNameSize = 256;  // names are cut to this many bytes
inline constexpr std::size_t kMaxRecordSize = 16 * 1024;

// The passkey folder named by the environment (read on the caller's
// thread).
std::filesystem::path recordFolderPath();

// The file name of a credential's record.
std::string recordFileName(const Bytes& credentialId);

class RecordFolder {
 public:
  // The folder, made (0700, with what is missing above it) when `create`
  // is set; nothing (and no error) when it is absent and not to be made.
  static std::variant<std::optional<RecordFolder>, std::string> open(const std::filesystem::path& path, bool create);
  RecordFolder(RecordFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RecordFolder& operator=(RecordFolder&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~RecordFolder();

  struct Listing {
    std::vector<CredentialRecord> records;
    std::vector<std::string> damaged;  // file names of records that could not be read
  };
  Listing readAll() const;
  // Writes the record whole under its name; the error, or nothing.
  std::optional<std::string> write(const CredentialRecord& record) const;

 private:
  explicit RecordFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A record as its file holds it, and back; nothing when the text is not a
// whole, well-formed record within the limits.
std::string recordText(const CredentialRecord& record);
std::optional<CredentialRecord> parseRecord(const std::string& text);

}  // namespace zem::passkeys::tpm
