// The built zem-fnkey on KDE Plasma's own pieces: kwin_wayland on a
// virtual screen (kglobalaccel inside it), xdg-desktop-portal-kde and the
// real xdg-desktop-portal frontend, with real key presses through KWin's
// input; and the test backend's KDE binding checked against them. Each
// case has a desktop of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "test_support/portal_desktop.h"
#include "test_support/process.h"
#include "test_support/scratch_dir.h"

using namespace zem::test;
using namespace std::chrono_literals;

namespace {

// Qt's key codes, as kglobalaccel takes them, in a list of one in GVariant
// text.
const std::string kQtKeyPause = "[16777224]", kQtKeyF9 = "[16777272]";

class Kde : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> missing = PortalDesktop::kdeMissing())
      GTEST_SKIP() << "KDE Plasma's pieces cannot run here: " << *missing;
    desktop = std::make_unique<PortalDesktop>(PORTAL_BACKEND,
                                              PortalDesktop::Options{.kde = true, .fakeInput = KWIN_KEY_CLIENT});
  }

  // kglobalaccel's answer to a call, in GVariant text.
  std::string kglobalaccel(const std::string& path, const std::string& method, std::vector<std::string> arguments) {
    std::vector<std::string> argv{"gdbus",         "call", "--session", "--dest", "org.kde.kglobalaccel",
                                  "--object-path", path,   "--method",  method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Result result = run(argv, desktop->env(state.path()));
    EXPECT_EQ(result.status, 0) << method << ": " << result.err;
    return result.out;
  }
  std::string components() { return kglobalaccel("/kglobalaccel", "org.kde.KGlobalAccel.allComponents", {}); }
  // The name of the component at `path` ("/component/...").
  std::string componentName(const std::string& path) {
    std::string value =
        kglobalaccel(path, "org.freedesktop.DBus.Properties.Get", {"org.kde.kglobalaccel.Component", "uniqueName"});
    std::size_t first = value.find('\''), last = value.rfind('\'');
    return first == std::string::npos || last <= first ? "" : value.substr(first + 1, last - first - 1);
  }
  // Gives the push-to-talk shortcut of `component` the key `qtKey`, as the
  // user does in System Settings.
  void setKey(const std::string& component, const std::string& qtKey) {
    kglobalaccel("/kglobalaccel", "org.kde.KGlobalAccel.setForeignShortcut",
                 {"['" + component + "', 'push-to-talk', '', '']", qtKey});
  }

  std::unique_ptr<Process> start(const std::vector<std::string>& argv) {
    Process::Options options;
    options.env = desktop->env(state.path());
    return std::make_unique<Process>(argv, options);
  }
  std::unique_ptr<Process> keyboard() {
    auto client = start({KWIN_KEY_CLIENT});
    EXPECT_EQ(client->readLine(20s).value_or("(none)"), "ready");
    return client;
  }
  void tap(Process& keys, const std::string& key) {
    for (const char* verb : {"press ", "release "}) {
      keys.write(verb + key + "\n");
      EXPECT_EQ(keys.readLine(20s).value_or("(none)"), "ok") << verb << key;
    }
  }
  // Waits until the program's shortcut is settled: it asks for the
  // keyboard only then.
  void awaitSettled() { ASSERT_TRUE(desktop->awaitLine("client RemoteDesktop.CreateSession", 20s)); }
  std::string next(Process& fnkey) { return fnkey.readLine(10s).value_or("(none)"); }
  // The new component's path in `after`, a list `before` lacks.
  static std::string added(const std::string& before, const std::string& after) {
    std::size_t at = 0;
    while ((at = after.find("'/component/", at)) != std::string::npos) {
      std::size_t end = after.find('\'', at + 1);
      std::string path = after.substr(at + 1, end - at - 1);
      if (before.find("'" + path + "'") == std::string::npos) return path;
      at = end;
    }
    return "";
  }

  ScratchDir state{"zem-fnkey-kde"};
  std::unique_ptr<PortalDesktop> desktop;
};

}  // namespace

TEST_F(Kde, ReportsARealKeyPressWithTheActiveWindow) {
  Process::Options windowOptions;
  windowOptions.env = desktop->windowEnv();
  Process window({GTK_FRONT_WINDOW, "zem-notes", "Draft"}, windowOptions);
  ASSERT_EQ(window.readLine(20s).value_or("(none)"), "active");
  auto fnkey = start({ZEM_FNKEY});
  auto keys = keyboard();

  awaitSettled();
  for (int press = 0; press < 2; ++press) {
    tap(*keys, "Pause");
    EXPECT_EQ(next(*fnkey), "down\tzem-notes\tDraft");
    EXPECT_EQ(next(*fnkey), "up");
  }
  // The session's creation bound it: no BindShortcuts, which KDE 5.27
  // answers by opening its shortcut settings.
  EXPECT_TRUE(desktop->linesNow("client GlobalShortcuts.BindShortcuts").empty());
  fnkey->closeStdin();
  EXPECT_EQ(fnkey->wait(), 0);
  EXPECT_EQ(fnkey->err(), "");
}

TEST_F(Kde, ASecondStartFindsTheShortcutWithTheKeyTheUserGaveIt) {
  std::string before = components();
  auto keys = keyboard();
  {
    auto fnkey = start({ZEM_FNKEY});
    awaitSettled();
    tap(*keys, "Pause");
    EXPECT_EQ(next(*fnkey), "down\t\t");
    EXPECT_EQ(next(*fnkey), "up");
    fnkey->closeStdin();
    EXPECT_EQ(fnkey->wait(), 0);
  }
  std::string first = components();
  std::string component = added(before, first);
  ASSERT_FALSE(component.empty()) << first;
  setKey(componentName(component), kQtKeyF9);

  auto fnkey = start({ZEM_FNKEY});
  awaitSettled();
  tap(*keys, "F9");
  EXPECT_EQ(next(*fnkey), "down\t\t");
  EXPECT_EQ(next(*fnkey), "up");
  tap(*keys, "Pause");
  EXPECT_FALSE(fnkey->readLine(300ms));
  // The same component, not a second one.
  EXPECT_EQ(components(), first);
  fnkey->closeStdin();
  EXPECT_EQ(fnkey->wait(), 0);
  EXPECT_EQ(fnkey->out(), "down\t\t\nup\n");
}

TEST_F(Kde, AKeyAnotherComponentHoldsIsListedButNeverReported) {
  // Another application's shortcut holds Pause.
  const std::string other = "['zem-other', 'other-action', 'Other', 'Other action']";
  kglobalaccel("/kglobalaccel", "org.kde.KGlobalAccel.doRegister", {other});
  kglobalaccel("/kglobalaccel", "org.kde.KGlobalAccel.setShortcut",
               {other, kQtKeyPause, "6"});  // present, not autoloaded
  std::string before = components();
  auto keys = keyboard();
  auto fnkey = start({ZEM_FNKEY});
  // KDE answers the session with the shortcut and the trigger it was asked
  // for, and asks for the keyboard after that.
  awaitSettled();
  std::string component = added(before, components());
  ASSERT_FALSE(component.empty());
  std::string name = componentName(component);
  // Yet kglobalaccel gave it no key.
  EXPECT_EQ(
      kglobalaccel("/kglobalaccel", "org.kde.KGlobalAccel.shortcut", {"['" + name + "', 'push-to-talk', '', '']"}),
      "([0],)\n");
  tap(*keys, "Pause");
  EXPECT_FALSE(fnkey->readLine(500ms));
  // A free key given in System Settings works at once.
  setKey(name, kQtKeyF9);
  tap(*keys, "F9");
  EXPECT_EQ(next(*fnkey), "down\t\t");
  EXPECT_EQ(next(*fnkey), "up");
  fnkey->closeStdin();
  EXPECT_EQ(fnkey->wait(), 0);
  EXPECT_EQ(fnkey->out(), "down\t\t\nup\n");
}

TEST_F(Kde, TheTestBackendsKdeBindingAnswersAsKdeDoes) {
  auto kde = start({SHORTCUTS_PROBE});
  EXPECT_EQ(kde->wait(), 0);
  PortalDesktop imitation(PORTAL_BACKEND);
  EXPECT_EQ(imitation.backend("binding kde-5.27"), "ok");
  Process::Options options;
  options.env = imitation.env(state.path());
  Process ours({SHORTCUTS_PROBE}, options);
  EXPECT_EQ(ours.wait(), 0);
  EXPECT_EQ(ours.out(), kde->out());
  // What the binding is: the creation's list bound, BindShortcuts' ignored.
  EXPECT_NE(kde->out().find("bind probe_a [one:F5] -> 0 []\n"), std::string::npos) << kde->out();
  EXPECT_NE(kde->out().find("create probe_b [two:F6 blank:F7] -> 0 [two:F6]\n"), std::string::npos) << kde->out();
}
