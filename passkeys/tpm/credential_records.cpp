#include "tpm/credential_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace zem::passkeys::tpm {

namespace {

constexpr const char* kSuffix = ".passkey";

std::string hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::optional<Bytes> unhex(const std::string& text, std::size_t maxSize) {
  if (text.size() % 2 || text.size() / 2 > maxSize) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string errorText(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Opens (making it when asked) the folder `name` inside `parent`, never
// through a link, and makes sure it is this user's and 0700.
std::variant<int, std::string> openStep(int parent, const char* name, bool create, bool& absent) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (!create) {
      absent = true;
      return -1;
    }
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return errorText(name, errno);
    fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return errorText(name, errno);
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_uid != geteuid()) {
    close(fd);
    return std::string(name) + " belongs to another user";
  }
  if ((info.st_mode & 077) && fchmod(fd, 0700) != 0) {
    int error = errno;
    close(fd);
    return errorText(name, error);
  }
  return fd;
}

}  // namespace

std::filesystem::path recordFolderPath() {
  std::filesystem::path data;
  // Relative paths are not honoured, as the desktop's own rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    data = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string fromPasswd;
    if (!home || *home != '/') {
      struct passwd entry {};
      struct passwd* found = nullptr;
      std::vector<char> buffer(16384);
      if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        fromPasswd = found->pw_dir;
      }
      home = fromPasswd.c_str();
    }
    data = std::filesystem::path(home) / ".local" / "share";
  }
  return data / "zembra" / "passkeys";
}

std::string recordFileName(const Bytes& credentialId) { return hex(credentialId) + kSuffix; }

std::variant<std::optional<RecordFolder>, std::string> RecordFolder::open(const std::filesystem::path& path,
                                                                          bool create) {
  // The data folder itself may be a link (people move it); the two steps
  // of ours inside it never are.
  const std::filesystem::path data = path.parent_path().parent_path();
  std::error_code error;
  if (create && !std::filesystem::exists(data, error)) {
    std::filesystem::create_directories(data, error);
    // Made here: 0700, as the desktop's rules ask of a folder they make.
    if (!error) std::filesystem::permissions(data, std::filesystem::perms::owner_all, error);
  }
  int top = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) {
    if (errno == ENOENT && !create) return std::optional<RecordFolder>{};
    return errorText(data.c_str(), errno);
  }
  bool absent = false;
  auto zembra = openStep(top, path.parent_path().filename().c_str(), create, absent);
  close(top);
  if (auto* failed = std::get_if<std::string>(&zembra)) return *failed;
  if (absent) return std::optional<RecordFolder>{};
  const int middle = std::get<int>(zembra);
  auto passkeys = openStep(middle, path.filename().c_str(), create, absent);
  close(middle);
  if (auto* failed = std::get_if<std::string>(&passkeys)) return *failed;
  if (absent) return std::optional<RecordFolder>{};
  return std::optional<RecordFolder>(RecordFolder(std::get<int>(passkeys)));
}

RecordFolder::~RecordFolder() {
  if (fd_ >= 0) close(fd_);
}

RecordFolder::Listing RecordFolder::readAll() const {
  Listing listing;
  int listFd = dup(fd_);
  DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!dir) {
    if (listFd >= 0) close(listFd);
    return listing;
  }
  rewinddir(dir);
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() <= std::strlen(kSuffix) || !name.ends_with(kSuffix) || name.front() == '.') continue;
    // Never through a link, never blocking on a pipe someone left here.
    int fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    std::optional<CredentialRecord> record;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::size_t>(info.st_size) <= kMaxRecordSize) {
      std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
      ssize_t got = pread(fd, text.data(), text.size(), 0);
      // A file that grew past what fstat said is not read.
      if (got == info.st_size) {
        text.resize(static_cast<std::size_t>(got));
        record = parseRecord(text);
      }
    }
    if (fd >= 0) close(fd);
    // The name must be the record's own: a record copied over another's
    // name is not that credential.
    if (record && recordFileName(record->credentialId) == name) {
      listing.records.push_back(std::move(*record));
    } else {
      listing.damaged.push_back(name);
    }
  }
  closedir(dir);
  return listing;
}

std::optional<std::string> RecordFolder::write(const CredentialRecord& record) const {
  const std::string text = recordText(record);
  const std::string name = recordFileName(record.credentialId);
  Bytes nonce(8);
  if (getrandom(nonce.data(), nonce.size(), 0) != static_cast<ssize_t>(nonce.size()))
    return errorText("getrandom", errno);
  const std::string temporary = "." + hex(nonce) + ".new";
  int fd = openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errorText("a new record", errno);
  std::size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = wrote < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (!error && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) error = errno;
  if (error) {
    unlinkat(fd_, temporary.c_str(), 0);
    return errorText("writing the record", error);
  }
  // The new name itself reaches the disk.
  fsync(fd_);
  return std::nullopt;
}

std::string recordText(const CredentialRecord& record) {
  nlohmann::ordered_json json = {
      {"version", 1},
      {"credentialId", hex(record.credentialId)},
      {"rpId", record.rpId},
      {"userHandle", hex(record.userHandle)},
      {"name", record.name},
      {"displayName", record.displayName ? nlohmann::json(*record.displayName) : nlohmann::json(nullptr)},
      {"created", record.created},
      {"parent", record.key.parent},
      {"parentName", hex(record.key.parentName)},
      {"public", hex(record.key.publicArea)},
      {"private", hex(record.key.privateArea)},
  };
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<CredentialRecord> parseRecord(const std::string& text) {
  if (text.size() > kMaxRecordSize) return std::nullopt;
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || json.value("version", 0) != 1) return std::nullopt;
  auto string = [&](const char* key, std::size_t maxSize) -> std::optional<std::string> {
    auto found = json.find(key);
    if (found == json.end() || !found->is_string() || found->get_ref<const std::string&>().size() > maxSize) {
      return std::nullopt;
    }
    return found->get<std::string>();
  };
  auto bytes = [&](const char* key, std::size_t maxSize) -> std::optional<Bytes> {
    auto text = string(key, maxSize * 2);
    return text ? unhex(*text, maxSize) : std::nullopt;
  };
  CredentialRecord record;
  auto id = bytes("credentialId", kCredentialIdSize);
  auto rpId = string("rpId", kMaxRpIdSize);
  auto userHandle = bytes("userHandle", kMaxUserHandleSize);
  auto name = string("name", kMaxNameSize);
  auto parentName = bytes("parentName", 2 + 64);
  auto publicArea = bytes("public", 1024);
  auto privateArea = bytes("private", 1024);
  auto created = json.find("created");
  auto parent = json.find("parent");
  auto displayName = json.find("displayName");
  if (!id || id->size() != kCredentialIdSize || !rpId || !userHandle || !name || !parentName || !publicArea ||
      !privateArea || created == json.end() || !created->is_number_integer() || parent == json.end() ||
      !parent->is_number_unsigned() || displayName == json.end() ||
      !(displayName->is_null() ||
        (displayName->is_string() && displayName->get_ref<const std::string&>().size() <= kMaxNameSize))) {
    return std::nullopt;
  }
  record.credentialId = *id;
  record.rpId = *rpId;
  record.userHandle = *userHandle;
  record.name = *name;
  if (displayName->is_string()) record.displayName = displayName->get<std::string>();
  record.created = created->get<std::int64_t>();
  const auto parentKind = parent->get<std::uint64_t>();
  if (parentKind != kPersistentStorageKey && parentKind != kStoragePrimary) return std::nullopt;
  record.key.parent = static_cast<std::uint32_t>(parentKind);
  record.key.parentName = *parentName;
  record.key.publicArea = *publicArea;
  record.key.privateArea = *privateArea;
  // The public part must be a passkey's: the COSE key is made from it.
  if (!publicPoint(record.key.publicArea)) return std::nullopt;
  return record;
}

}  // namespace zem::passkeys::tpm
