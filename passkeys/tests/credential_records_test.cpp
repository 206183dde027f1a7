#include "tpm/credential_records.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fstream>
#include <nlohmann/json.hpp>

#include "test_support/passkey_services.h"
#include "test_support/scratch_dir.h"

namespace zem::passkeys::tpm {
namespace {

namespace fs = std::filesystem;

// A record of a key the simulator made.
CredentialRecord madeRecord() {
  test::PasskeyServices services;
  auto made = createKey(services.env().at("ZEM_PASSKEYS_TCTI"));
  if (auto* failure = std::get_if<TpmFailure>(&made)) throw std::runtime_error(failure->message);
  CredentialRecord record;
  record.credentialId = Bytes(kCredentialIdSize, 0xab);
  record.rpId = "example.com";
  record.userHandle = {1, 2, 3};
  record.name = "ann";
  record.created = 42;
  record.key = std::get<WrappedKey>(made);
  return record;
}

const CredentialRecord& aRecord() {
  static const CredentialRecord record = madeRecord();
  return record;
}

std::string readText(const fs::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(CredentialRecords, ARecordReadsBackAsItWasWritten) {
  const CredentialRecord& record = aRecord();
  auto parsed = parseRecord(recordText(record));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->credentialId, record.credentialId);
  EXPECT_EQ(parsed->rpId, record.rpId);
  EXPECT_EQ(parsed->userHandle, record.userHandle);
  EXPECT_EQ(parsed->name, record.name);
  EXPECT_FALSE(parsed->displayName);
  EXPECT_EQ(parsed->created, 42);
  EXPECT_EQ(parsed->key.parent, record.key.parent);
  EXPECT_EQ(parsed->key.parentName, record.key.parentName);
  EXPECT_EQ(parsed->key.publicArea, record.key.publicArea);
  EXPECT_EQ(parsed->key.privateArea, record.key.privateArea);
}

TEST(CredentialRecords, WhatIsNotAWholeRecordWithinItsLimitsIsRefused) {
  const nlohmann::json good = nlohmann::json::parse(recordText(aRecord()));
  auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json changed = good;
    changed[key] = std::move(value);
    return changed.dump();
  };
  auto without = [&](const char* key) {
    nlohmann::json changed = good;
    changed.erase(key);
    return changed.dump();
  };
  const std::string text = good.dump();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"cut short", text.substr(0, text.size() / 2)},
      {"not an object", "[1, 2]"},
      {"another version", with("version", 2)},
      {"an id of 31 bytes", with("credentialId", std::string(62, 'a'))},
      {"an id of odd length", with("credentialId", std::string(63, 'a'))},
      {"an id in capitals", with("credentialId", std::string(64, 'A'))},
      {"a user handle of 65 bytes", with("userHandle", std::string(130, '0'))},
      {"a relying party longer than a domain", with("rpId", std::string(254, 'a'))},
      {"a name of 257 bytes", with("name", std::string(257, 'a'))},
      {"a display name of another type", with("displayName", 7)},
      {"no display name at all", without("displayName")},
      {"a parent of its own choosing", with("parent", 0x81000002)},
      {"a negative parent", with("parent", -1)},
      {"a public part cut short", with("public", good["public"].get<std::string>().substr(8))},
      {"a public part that is no passkey's", with("public", "0004" + std::string(4, '0'))},
      {"no private part", without("private")},
      {"a date as text", with("created", "yesterday")},
      {"too large", text + std::string(kMaxRecordSize, ' ')},
  };
  for (const auto& [name, damaged] : cases) EXPECT_FALSE(parseRecord(damaged)) << name;
  EXPECT_TRUE(parseRecord(text));
}

TEST(CredentialRecords, AFolderIsMade0700AndNeverFollowedThroughALink) {
  test::ScratchDir scratch("zem-records");
  const fs::path folder = scratch.path() / "data" / "zembra" / "passkeys";
  auto opened = RecordFolder::open(folder, false);
  ASSERT_TRUE(std::holds_alternative<std::optional<RecordFolder>>(opened));
  EXPECT_FALSE(std::get<std::optional<RecordFolder>>(opened)) << "absent and not to be made: none";
  EXPECT_FALSE(fs::exists(scratch.path() / "data"));

  opened = RecordFolder::open(folder, true);
  ASSERT_TRUE(std::holds_alternative<std::optional<RecordFolder>>(opened));
  for (const fs::path& made : {folder, folder.parent_path(), folder.parent_path().parent_path()}) {
    EXPECT_EQ(test::modeOf(made), 0700) << made;
  }

  // A link in either of our two steps is refused, whatever it points at.
  fs::create_directory(scratch.path() / "elsewhere");
  for (const fs::path& step : {folder, folder.parent_path()}) {
    fs::remove_all(folder.parent_path());
    fs::create_directories(folder.parent_path());
    fs::remove_all(step);
    fs::create_directory_symlink(scratch.path() / "elsewhere", step);
    for (bool create : {false, true}) {
      auto refused = RecordFolder::open(folder, create);
      ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << step << " " << create;
      EXPECT_NE(std::get<std::string>(refused).find(step.filename().string()), std::string::npos);
    }
  }
  EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
}

TEST(CredentialRecords, ARecordIsWrittenWholeOverItsNameNeverThroughALink) {
  test::ScratchDir scratch("zem-records");
  const fs::path folder = scratch.path() / "zembra" / "passkeys";
  auto opened = RecordFolder::open(folder, true);
  ASSERT_TRUE(std::holds_alternative<std::optional<RecordFolder>>(opened));
  RecordFolder records = std::move(*std::get<std::optional<RecordFolder>>(opened));

  const CredentialRecord& record = aRecord();
  const fs::path file = folder / recordFileName(record.credentialId);
  // A link where the record goes: it is replaced, its target untouched.
  const fs::path target = scratch.path() / "target";
  std::ofstream(target) << "untouched";
  fs::create_symlink(target, file);
  EXPECT_FALSE(records.write(record));
  EXPECT_EQ(readText(target), "untouched");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(test::modeOf(file), 0600);
  EXPECT_EQ(readText(file), recordText(record));
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // Read back; things that are not records are named, and never block.
  ASSERT_EQ(mkfifo((folder / "pipe.passkey").c_str(), 0600), 0);
  fs::create_directory(folder / "folder.passkey");
  std::ofstream(folder / recordFileName(Bytes(kCredentialIdSize, 1))) << recordText(record);
  std::ofstream(folder / "notes.txt") << "not a record";
  RecordFolder::Listing listing = records.readAll();
  ASSERT_EQ(listing.records.size(), 1u);
  EXPECT_EQ(listing.records[0].credentialId, record.credentialId);
  std::sort(listing.damaged.begin(), listing.damaged.end());
  EXPECT_EQ(listing.damaged,
            (std::vector<std::string>{recordFileName(Bytes(kCredentialIdSize, 1)), "folder.passkey", "pipe.passkey"}));
}

TEST(CredentialRecords, TheFolderFollowsTheDataHome) {
  const char* saved[] = {getenv("XDG_DATA_HOME"), getenv("HOME")};
  const std::string kept[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : ""};
  const std::vector<std::tuple<const char*, const char*, fs::path>> cases = {
      {"/data", "/home/ann", "/data/zembra/passkeys"},
      {nullptr, "/home/ann", "/home/ann/.local/share/zembra/passkeys"},
      {"", "/home/ann", "/home/ann/.local/share/zembra/passkeys"},
      {"relative/data", "/home/ann", "/home/ann/.local/share/zembra/passkeys"},
  };
  for (const auto& [xdg, home, expected] : cases) {
    if (xdg)
      setenv("XDG_DATA_HOME", xdg, 1);
    else
      unsetenv("XDG_DATA_HOME");
    setenv("HOME", home, 1);
    EXPECT_EQ(recordFolderPath(), expected) << (xdg ? xdg : "(unset)");
  }
  for (int i = 0; i < 2; ++i) {
    const char* name = i == 0 ? "XDG_DATA_HOME" : "HOME";
    if (saved[i])
      setenv(name, kept[i].c_str(), 1);
    else
      unsetenv(name);
  }
}

}  // namespace
}  // namespace zem::passkeys::tpm
