// Parts of the portal platform that need no bus: its main loop, the
// restore token's file and the application ids of processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <thread>
#include <vector>

#include "portal/application_id.h"
#include "portal/glib_main_loop.h"
#include "portal/restore_token_store.h"
#include "test_support/media_judge.h"
#include "test_support/scratch_dir.h"

using namespace zem::fnkey::portal;
using zem::test::modeOf;
using zem::test::readFile;
using zem::test::ScratchDir;

namespace {

void writeFile(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

TEST(GLibMainLoop, RunsWhatIsPostedInOrderFromAnyThread) {
  GLibMainLoop loop;
  constexpr int kEach = 2000;
  std::vector<int> ran;  // the loop's thread alone
  std::vector<std::thread> posters;
  for (int poster = 0; poster < 2; ++poster)
    posters.emplace_back([&loop, &ran, poster] {
      for (int i = 0; i < kEach; ++i) loop.post([&ran, poster, i] { ran.push_back(poster * kEach + i); });
    });
  // Work posted from the loop runs after what was posted before it, the
  // posters' work included.
  std::vector<int> order;
  std::size_t ranBeforeLast = 0;
  loop.post([&] {
    order.push_back(1);
    loop.post([&] {
      order.push_back(3);
      ranBeforeLast = ran.size();
      loop.stop();
    });
  });
  loop.post([&] { order.push_back(2); });
  for (auto& poster : posters) poster.join();
  loop.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ranBeforeLast, 2u * kEach);
  ASSERT_EQ(ran.size(), 2u * kEach);
  int next[2] = {0, kEach};
  for (int value : ran) {
    int poster = value / kEach;
    EXPECT_EQ(value, next[poster]++);
  }
}

TEST(RestoreTokenStore, KeepsTheTokenForTheUserAlone) {
  ScratchDir scratch;
  // Folders that do not exist yet are made the user's alone, whatever the
  // umask; the file too.
  std::filesystem::path folder = scratch.path() / "state" / "deeper" / "zembra";
  mode_t old = ::umask(0277);
  RestoreTokenStore store(folder);
  EXPECT_FALSE(store.load());
  EXPECT_TRUE(store.save("4f1c-token"));
  ::umask(old);
  EXPECT_EQ(store.load(), "4f1c-token");
  EXPECT_EQ(readFile(folder / RestoreTokenStore::kFileName), "4f1c-token\n");
  EXPECT_EQ(modeOf(folder / RestoreTokenStore::kFileName), 0600u);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder.parent_path()), 0700u);
  // Replaced whole; no temporary file is left.
  EXPECT_TRUE(store.save("second"));
  EXPECT_EQ(store.load(), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  store.forget();
  EXPECT_FALSE(store.load());
  EXPECT_FALSE(std::filesystem::exists(folder / RestoreTokenStore::kFileName));
}

TEST(RestoreTokenStore, NarrowsAFolderOrFileOthersCouldRead) {
  ScratchDir scratch;
  std::filesystem::path folder = scratch.path() / "zembra";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  writeFile(folder / RestoreTokenStore::kFileName, "open-token\n");
  ::chmod((folder / RestoreTokenStore::kFileName).c_str(), 0644);
  RestoreTokenStore store(folder);
  EXPECT_EQ(store.load(), "open-token");
  EXPECT_EQ(modeOf(folder / RestoreTokenStore::kFileName), 0600u);
  EXPECT_TRUE(store.save("next"));
  EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(RestoreTokenStore, NeverGoesThroughALink) {
  ScratchDir scratch;
  std::filesystem::path target = scratch.path() / "target", elsewhere = scratch.path() / "elsewhere";
  writeFile(target, "planted\n");
  std::filesystem::create_directory(elsewhere);

  // The file is a link: not read; replaced, never written through; a
  // forgotten link goes, its target stays.
  std::filesystem::path folder = scratch.path() / "zembra";
  std::filesystem::create_directory(folder);
  std::filesystem::create_symlink(target, folder / RestoreTokenStore::kFileName);
  RestoreTokenStore store(folder);
  EXPECT_FALSE(store.load());
  store.forget();
  EXPECT_EQ(readFile(target), "planted\n");
  std::filesystem::create_symlink(target, folder / RestoreTokenStore::kFileName);
  EXPECT_TRUE(store.save("mine"));
  EXPECT_FALSE(std::filesystem::is_symlink(folder / RestoreTokenStore::kFileName));
  EXPECT_EQ(readFile(target), "planted\n");

  // The folder is a link: nothing is read or written there.
  std::filesystem::path linked = scratch.path() / "linked";
  std::filesystem::create_directory_symlink(elsewhere, linked);
  writeFile(elsewhere / RestoreTokenStore::kFileName, "other\n");
  RestoreTokenStore throughLink(linked);
  EXPECT_FALSE(throughLink.load());
  EXPECT_FALSE(throughLink.save("mine"));
  EXPECT_EQ(readFile(elsewhere / RestoreTokenStore::kFileName), "other\n");
}

TEST(RestoreTokenStore, TakesOnlyAPrintableTokenFromARegularFile) {
  ScratchDir scratch;
  std::filesystem::path folder = scratch.path() / "zembra", file = folder / RestoreTokenStore::kFileName;
  std::filesystem::create_directory(folder, scratch.path());
  ::chmod(folder.c_str(), 0700);
  RestoreTokenStore store(folder);
  for (const std::string& text :
       {std::string(), std::string("\n"), std::string("two\nlines\n"), std::string("tab\there"),
        std::string("nul\0x", 5), std::string(RestoreTokenStore::kMaxLength + 1, 'a')}) {
    writeFile(file, text);
    EXPECT_FALSE(store.load()) << text.substr(0, 20);
  }
  EXPECT_FALSE(store.save("two\nlines"));
  EXPECT_FALSE(store.save(""));
  // A pipe in the file's place is not waited on.
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(store.load());
}

TEST(RestoreTokenStore, FindsTheUsersStateFolder) {
  ScratchDir scratch;
  const char* oldState = std::getenv("XDG_STATE_HOME");
  const char* oldHome = std::getenv("HOME");
  std::string savedState = oldState ? oldState : "", savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", scratch.path().c_str(), 1);
  ::setenv("XDG_STATE_HOME", (scratch.path() / "state").c_str(), 1);
  EXPECT_EQ(RestoreTokenStore().folder(), scratch.path() / "state" / "zembra");
  // A relative value is not taken.
  ::setenv("XDG_STATE_HOME", "relative/state", 1);
  EXPECT_EQ(RestoreTokenStore().folder(), scratch.path() / ".local" / "state" / "zembra");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(RestoreTokenStore().folder(), scratch.path() / ".local" / "state" / "zembra");
  oldState ? ::setenv("XDG_STATE_HOME", savedState.c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
  oldHome ? ::setenv("HOME", savedHome.c_str(), 1) : ::unsetenv("HOME");
}

TEST(ApplicationId, ComesFromTheUnitTheDesktopStartedTheProcessIn) {
  struct Case {
    const char* cgroup;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.TextEditor-4127.scope\n",
       "org.gnome.TextEditor"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.mozilla.firefox-98112.scope\n",
       "org.mozilla.firefox"},
      // KDE's services, with and without a random part; an escaped dash.
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.konsole@2b1c7d0e.service\n",
       "org.kde.konsole"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-kde-org.kde.dolphin.service\n",
       "org.kde.dolphin"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox\\x2desr-3310.scope\n",
       "firefox-esr"},
      // No launcher.
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-signal-77.scope\n", "signal"},
      // A legacy hierarchy beside the unified one.
      {"12:pids:/user.slice\n1:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-gnome-org.gnome.Nautilus-55.scope\n0::/\n",
       "org.gnome.Nautilus"},
      // Not started as an application, or by a launcher that names none.
      {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/vte-spawn-0c7f.scope\n", std::nullopt},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-bad\\xzz-1.scope\n", std::nullopt},
      {"0::/\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(applicationIdFromCgroup(c.cgroup), c.id) << c.cgroup;
  EXPECT_FALSE(applicationIdOfProcess(0));
  EXPECT_FALSE(applicationIdOfProcess(-1));
}
