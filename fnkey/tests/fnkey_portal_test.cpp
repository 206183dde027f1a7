// The built zem-fnkey on a Wayland session's services, without a
// compositor: the real xdg-desktop-portal frontend in front of the test
// backend, the accessibility bus with GTK windows on it, and no X server
// unless a case gives one. One desktop serves every Portal case of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support/media_judge.h"
#include "test_support/portal_desktop.h"
#include "test_support/process.h"
#include "test_support/scratch_dir.h"
#include "test_support/x_server.h"

using namespace zem::test;
using namespace std::chrono_literals;

namespace {

// The Portal cases' desktop.
PortalDesktop* desktop;

// The shortcut as the program asks for it, in the portal's calls.
const std::string kShortcut =
    "[('push-to-talk', {'description': <'Push to talk: hold to speak'>, 'preferred_trigger': <'Pause'>})]";

const std::string kCtrlDown = "65507, uint32 1)", kVDown = "118, uint32 1)", kVUp = "118, uint32 0)",
                  kCtrlUp = "65507, uint32 0)";

// A GTK window on the accessibility bus that has made itself active.
class Window {
 public:
  Window(const std::string& name, const std::string& title) : process_(args(name, title), options()) {
    EXPECT_EQ(process_.readLine(20s).value_or("(none)"), "active") << name;
  }
  void command(const std::string& line) {
    process_.write(line + "\n");
    EXPECT_EQ(process_.readLine(20s).value_or("(none)"), "ok") << line;
  }
  std::string next() { return process_.readLine(20s).value_or("(none)"); }

 private:
  static std::vector<std::string> args(const std::string& name, const std::string& title) {
    return {GTK_FRONT_WINDOW, name, title};
  }
  static Process::Options options() {
    Process::Options options;
    options.env = desktop->windowEnv();
    return options;
  }
  Process process_;
};

using Env = std::map<std::string, std::string>;

// zem-fnkey on the desktop, with a state folder of its own.
struct Fnkey {
  explicit Fnkey(const Env& extra = {}, const std::filesystem::path& state = {})
      : process({ZEM_FNKEY}, options(extra, state.empty() ? folder.path() / "state" : state)) {}
  static Process::Options options(const Env& extra, const std::filesystem::path& state) {
    Process::Options options;
    options.env = desktop->env(state);
    for (const auto& [name, value] : extra) options.env[name] = value;
    return options;
  }
  std::string next(std::chrono::milliseconds timeout = 10s) { return process.readLine(timeout).value_or("(none)"); }
  // Waits until the shortcut is bound: from then on the portal passes its
  // signals on.
  void awaitBound() { ASSERT_TRUE(desktop->awaitLine("call GlobalShortcuts.BindShortcuts")); }
  // Waits until the shortcut is settled, wherever the desktop binds it: the
  // program asks for the keyboard only then.
  void awaitSettled() { ASSERT_TRUE(desktop->awaitLine("client RemoteDesktop.CreateSession")); }
  // Pastes until the desktop sees one (the keyboard is granted some time
  // after Start is answered), then forgets that paste's keys.
  void awaitKeyboard(bool started = false) {
    if (!started) {
      ASSERT_TRUE(desktop->awaitLine("call RemoteDesktop.Start"));
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      process.write("paste\n");
      if (desktop->linesNow("call RemoteDesktop.Notify", 100ms).size() >= 4) break;
    }
    auto keys = desktop->linesNow("call RemoteDesktop.Notify", 100ms);
    ASSERT_EQ(keys.size() % 4, 0u);
    desktop->forgetLines();
  }
  int end() {
    process.closeStdin();
    return process.wait();
  }
  ScratchDir folder{"zem-fnkey-portal"};
  Process process;
};

class Portal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop = new PortalDesktop(PORTAL_BACKEND); }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }
  void SetUp() override {
    desktop->startPortal();
    EXPECT_EQ(desktop->backend("reset"), "ok");
    desktop->forgetLines();
  }
};

}  // namespace

TEST_F(Portal, ReportsTheShortcutWithTheActiveWindow) {
  Window notes("zem-notes", "Draft\tone \xe2\x80\x94 \xc3\xbc");
  Fnkey fnkey;
  std::optional<std::string> bind = desktop->awaitLine("client GlobalShortcuts.BindShortcuts");
  ASSERT_TRUE(bind);
  EXPECT_NE(bind->find(kShortcut), std::string::npos) << *bind;
  fnkey.awaitBound();

  EXPECT_EQ(desktop->backend("activate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "down\tzem-notes\tDraft one \xe2\x80\x94 \xc3\xbc");
  EXPECT_EQ(desktop->backend("deactivate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "up");

  // Another application's window becomes the active one; then its title
  // changes.
  Window mail("zem-mail", "Inbox");
  EXPECT_EQ(desktop->backend("activate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "down\tzem-mail\tInbox");
  EXPECT_EQ(desktop->backend("deactivate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "up");
  mail.command("title Inbox (3)");
  EXPECT_EQ(desktop->backend("activate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "down\tzem-mail\tInbox (3)");
  // Repeated activations are reported as the portal reports them.
  EXPECT_EQ(desktop->backend("activate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "down\tzem-mail\tInbox (3)");
  EXPECT_EQ(desktop->backend("deactivate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "up");
  // Another shortcut's signals are not ours.
  EXPECT_EQ(desktop->backend("activate something-else"), "ok");
  EXPECT_EQ(fnkey.end(), 0);
  EXPECT_TRUE(fnkey.process.out().ends_with("\nup\n")) << fnkey.process.out();
  EXPECT_EQ(fnkey.process.err(), "");
}

TEST_F(Portal, FollowsATriggerChange) {
  Window notes("zem-notes", "Draft");
  Fnkey fnkey(Env{{"ZEM_FNKEY_KEYSYM", "F13"}});
  std::optional<std::string> bind = desktop->awaitLine("client GlobalShortcuts.BindShortcuts");
  ASSERT_TRUE(bind);
  EXPECT_NE(bind->find("'preferred_trigger': <'F13'>"), std::string::npos) << *bind;
  fnkey.awaitBound();
  EXPECT_EQ(desktop->backend("activate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "down\tzem-notes\tDraft");
  // The user gives the shortcut another key while holding it: the key
  // held is not the trigger any more, and its release may never come.
  EXPECT_EQ(desktop->backend("change push-to-talk Scroll_Lock"), "ok");
  EXPECT_EQ(fnkey.next(), "up");
  EXPECT_EQ(desktop->backend("deactivate push-to-talk"), "ok");
  // The new trigger works as the old one did.
  EXPECT_EQ(desktop->backend("activate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "down\tzem-notes\tDraft");
  EXPECT_EQ(desktop->backend("deactivate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "up");
  EXPECT_EQ(fnkey.end(), 0);
  EXPECT_EQ(fnkey.process.out(), "down\tzem-notes\tDraft\nup\ndown\tzem-notes\tDraft\nup\n");
}

TEST_F(Portal, ProposesAKeyThatCanBeAShortcut) {
  struct Case {
    const char* keysym;
    const char* trigger;
    const char* err;
  };
  for (const Case& c :
       {Case{nullptr, "Pause", ""},
        Case{"Control_R", "Pause",
             "zem-fnkey: ZEM_FNKEY_KEYSYM names a modifier, which a "
             "desktop shortcut cannot be: \"Control_R\"; using Pause\n"},
        Case{"NoSuchKey", "Pause", "zem-fnkey: ZEM_FNKEY_KEYSYM names no X keysym: \"NoSuchKey\"; using Pause\n"},
        Case{"Scroll_Lock", "Scroll_Lock", ""}}) {
    Env extra;
    if (c.keysym) extra["ZEM_FNKEY_KEYSYM"] = c.keysym;
    Fnkey fnkey(extra);
    std::optional<std::string> bind = desktop->awaitLine("client GlobalShortcuts.BindShortcuts");
    ASSERT_TRUE(bind);
    EXPECT_NE(bind->find(std::string("'preferred_trigger': <'") + c.trigger + "'>"), std::string::npos) << *bind;
    EXPECT_EQ(fnkey.end(), 0);
    EXPECT_EQ(fnkey.process.err(), c.err);
  }
}

TEST_F(Portal, ARefusedOrClosedShortcutSaysNoPermission) {
  struct Case {
    std::vector<std::string> script;  // backend commands
    bool closed = false;              // the desktop closes the session while the key is held
  };
  for (const Case& c :
       {Case{{"answer GlobalShortcuts.CreateSession 2"}}, Case{{"answer GlobalShortcuts.BindShortcuts 1"}},
        Case{{"answer GlobalShortcuts.BindShortcuts 2"}},
        // Answered success, yet the shortcut is not among
        // those bound; also where only the session's
        // creation binds.
        Case{{"refuse push-to-talk"}}, Case{{"binding kde-5.27", "refuse push-to-talk"}}, Case{{}, true}}) {
    SCOPED_TRACE(c.script.empty() ? "close-sessions" : c.script.back());
    EXPECT_EQ(desktop->backend("reset"), "ok");
    for (const std::string& command : c.script) EXPECT_EQ(desktop->backend(command), "ok");
    Fnkey fnkey;
    if (c.closed) {
      // The desktop ends the session while the key is held.
      fnkey.awaitBound();
      EXPECT_EQ(desktop->backend("activate push-to-talk"), "ok");
      EXPECT_EQ(fnkey.next(), "down\t\t");
      EXPECT_EQ(desktop->backend("close-sessions"), "ok");
      EXPECT_EQ(fnkey.next(), "up");
    }
    EXPECT_EQ(fnkey.next(), "no-permission");
    // Nothing more comes, and the program keeps reading its input.
    EXPECT_EQ(desktop->backend("activate push-to-talk"), "ok");
    EXPECT_FALSE(fnkey.process.readLine(300ms));
    EXPECT_TRUE(fnkey.process.running());
    EXPECT_EQ(fnkey.end(), 0);
    EXPECT_EQ(fnkey.process.err(), "");
    desktop->forgetLines();
  }
}

TEST_F(Portal, BindsWhereOnlyTheSessionsCreationBindsShortcuts) {
  // KDE Plasma 5.27: BindShortcuts' list is ignored.
  EXPECT_EQ(desktop->backend("binding kde-5.27"), "ok");
  Window notes("zem-notes", "Draft");
  Fnkey fnkey;
  std::optional<std::string> create = desktop->awaitLine("client GlobalShortcuts.CreateSession");
  ASSERT_TRUE(create);
  EXPECT_NE(create->find("'shortcuts': <" + kShortcut + ">"), std::string::npos) << *create;
  fnkey.awaitSettled();
  EXPECT_EQ(desktop->backend("activate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "down\tzem-notes\tDraft");
  EXPECT_EQ(desktop->backend("deactivate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "up");
  EXPECT_EQ(fnkey.end(), 0);
  EXPECT_EQ(fnkey.process.err(), "");
}

TEST_F(Portal, FindsItsShortcutAgainAtTheNextStart) {
  // The desktop keeps a shortcut, with the trigger the user gave it, under
  // the session's token: each start must ask under the same one.
  EXPECT_EQ(desktop->backend("binding kde-5.27"), "ok");
  std::vector<std::string> bound;
  for (int start = 0; start < 2; ++start) {
    Fnkey fnkey;
    bound.push_back(desktop->awaitLine("bound ").value_or("(none)"));
    fnkey.awaitSettled();
    EXPECT_EQ(desktop->backend("activate push-to-talk"), "ok");
    EXPECT_EQ(fnkey.next(), "down\t\t");
    EXPECT_EQ(desktop->backend("deactivate push-to-talk"), "ok");
    EXPECT_EQ(fnkey.next(), "up");
    // The user gives it another key in the desktop's settings.
    if (start == 0) {
      EXPECT_EQ(desktop->backend("change push-to-talk F9"), "ok");
    }
    EXPECT_EQ(fnkey.end(), 0);
    desktop->forgetLines();
  }
  ASSERT_TRUE(bound[0].ends_with(" push-to-talk Pause")) << bound[0];
  std::string token = bound[0].substr(0, bound[0].size() - std::string(" push-to-talk Pause").size());
  EXPECT_EQ(bound[1], token + " push-to-talk F9");
}

TEST_F(Portal, APortalThatGoesAwaySaysNoPermissionWithoutSpinning) {
  Fnkey fnkey;
  fnkey.awaitBound();
  EXPECT_EQ(desktop->backend("activate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.next(), "down\t\t");
  desktop->killPortal();
  // The key held is let go of, then the permission is gone.
  EXPECT_EQ(fnkey.next(), "up");
  EXPECT_EQ(fnkey.next(), "no-permission");
  std::this_thread::sleep_for(1s);
  fnkey.process.write("paste\n");
  EXPECT_EQ(fnkey.end(), 0);
  EXPECT_EQ(fnkey.process.out(), "down\t\t\nup\nno-permission\n");
  EXPECT_EQ(fnkey.process.err(), "");
  EXPECT_LT(fnkey.process.usage().userSeconds + fnkey.process.usage().systemSeconds, 0.5);
}

TEST_F(Portal, PastesControlVThroughThePortalInOrder) {
  Fnkey fnkey;
  fnkey.awaitKeyboard();
  fnkey.process.write("paste\n");
  std::deque<std::string> keys;
  for (int wait = 0; wait < 100 && keys.size() < 4; ++wait) keys = desktop->linesNow("call RemoteDesktop.Notify", 50ms);
  ASSERT_EQ(keys.size(), 4u);
  std::vector<std::string> expected{kCtrlDown, kVDown, kVUp, kCtrlUp};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(keys[i].starts_with("call RemoteDesktop.NotifyKeyboardKeysym (objectpath '")) << keys[i];
    EXPECT_TRUE(keys[i].ends_with(expected[i])) << i << ": " << keys[i];
  }
  desktop->forgetLines();

  // A burst: every paste whole and in order, none past what may wait, and
  // the last ones typed before the program ends with its input.
  std::string burst;
  for (int i = 0; i < 12; ++i) burst += "paste\n";
  fnkey.process.write(burst);
  EXPECT_EQ(fnkey.end(), 0);
  keys = desktop->linesNow("call RemoteDesktop.Notify", 300ms);
  ASSERT_GE(keys.size(), 4u);
  ASSERT_EQ(keys.size() % 4, 0u);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(keys[i].ends_with(expected[i % 4])) << i << ": " << keys[i];
}

TEST_F(Portal, DropsPastesUntilTheDesktopGrantsTheKeyboard) {
  EXPECT_EQ(desktop->backend("hold RemoteDesktop.Start"), "ok");
  Fnkey fnkey;
  ASSERT_TRUE(desktop->awaitLine("call RemoteDesktop.Start"));
  fnkey.process.write("paste\n");
  EXPECT_TRUE(desktop->linesNow("call RemoteDesktop.Notify", 300ms).empty());
  EXPECT_EQ(desktop->backend("release RemoteDesktop.Start"), "ok");
  fnkey.awaitKeyboard(true);
  EXPECT_EQ(fnkey.end(), 0);
}

TEST_F(Portal, KeepsTheRestoreTokenForTheNextRun) {
  ScratchDir state("zem-fnkey-state");
  std::filesystem::path folder = state.path() / "zembra", file = folder / "fnkey-remote-desktop-token";
  auto selected = [] {
    std::optional<std::string> line = desktop->awaitLine("client RemoteDesktop.SelectDevices");
    return line.value_or("(none)");
  };
  auto started = [] { EXPECT_TRUE(desktop->awaitLine("call RemoteDesktop.Start")); };
  auto waitForFile = [&](const std::string& text) {
    for (int attempt = 0; attempt < 200 && readFile(file) != text; ++attempt) std::this_thread::sleep_for(10ms);
    return readFile(file);
  };

  // The first run asks to persist and has no token; the one it is given is
  // kept, for the user alone.
  EXPECT_EQ(desktop->backend("token 2e7f5c1a-first"), "ok");
  {
    Fnkey fnkey({}, state.path());
    std::string select = selected();
    EXPECT_NE(select.find("'persist_mode': <uint32 2>"), std::string::npos) << select;
    EXPECT_EQ(select.find("restore_token"), std::string::npos) << select;
    started();
    EXPECT_EQ(waitForFile("2e7f5c1a-first\n"), "2e7f5c1a-first\n");
    EXPECT_EQ(fnkey.end(), 0);
  }
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);

  // The next run hands it back and keeps the new one.
  EXPECT_EQ(desktop->backend("token 2e7f5c1a-second"), "ok");
  {
    Fnkey fnkey({}, state.path());
    std::string select = selected();
    EXPECT_NE(select.find("'restore_token': <'2e7f5c1a-first'>"), std::string::npos) << select;
    started();
    EXPECT_EQ(waitForFile("2e7f5c1a-second\n"), "2e7f5c1a-second\n");
    EXPECT_EQ(fnkey.end(), 0);
  }
  EXPECT_EQ(modeOf(file), 0600u);

  // A token spent without a new one is forgotten.
  EXPECT_EQ(desktop->backend("token"), "ok");
  {
    Fnkey fnkey({}, state.path());
    EXPECT_NE(selected().find("'restore_token': <'2e7f5c1a-second'>"), std::string::npos);
    started();
    for (int attempt = 0; attempt < 200 && std::filesystem::exists(file); ++attempt) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(fnkey.end(), 0);
  }

  // A link in the token's place is neither read nor written through.
  std::filesystem::path elsewhere = state.path() / "elsewhere";
  { std::ofstream(elsewhere) << "planted-token\n"; }
  std::filesystem::create_symlink(elsewhere, file);
  EXPECT_EQ(desktop->backend("token 2e7f5c1a-third"), "ok");
  {
    Fnkey fnkey({}, state.path());
    EXPECT_EQ(selected().find("restore_token"), std::string::npos);
    started();
    EXPECT_EQ(waitForFile("2e7f5c1a-third\n"), "2e7f5c1a-third\n");
    EXPECT_EQ(fnkey.end(), 0);
  }
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(readFile(elsewhere), "planted-token\n");
}

TEST_F(Portal, EndOfInputClosesBothSessionsAndExits) {
  Fnkey fnkey;
  fnkey.awaitKeyboard();
  EXPECT_EQ(fnkey.end(), 0);
  // The program closed them itself: its own calls, seen on the bus.
  EXPECT_EQ(desktop->linesNow("client Session.Close", 500ms).size(), 2u);
  EXPECT_EQ(desktop->linesNow("call Session.Close").size(), 2u);

  // Also while the desktop still waits for the user's answer.
  desktop->forgetLines();
  EXPECT_EQ(desktop->backend("hold GlobalShortcuts.BindShortcuts"), "ok");
  Fnkey waiting;
  waiting.awaitBound();
  EXPECT_EQ(waiting.end(), 0);
  EXPECT_EQ(waiting.process.out(), "");
  EXPECT_EQ(desktop->linesNow("call Session.Close", 500ms).size(), 1u);
}

TEST_F(Portal, TellsThePortalWhichApplicationItServes) {
  struct Case {
    Env env;
    const char* registered;  // null: no registration
  };
  for (const Case& c :
       {Case{{{"ZEM_FNKEY_APP_ID", "com.zembra.Zembra"}, {"CHROME_DESKTOP", "other.desktop"}}, "com.zembra.Zembra"},
        Case{{{"CHROME_DESKTOP", "zembra.desktop"}}, "zembra"}, Case{{{"CHROME_DESKTOP", ""}}, nullptr}}) {
    desktop->forgetLines();
    Fnkey fnkey(c.env);
    std::deque<std::string> calls;
    for (int wait = 0; wait < 200; ++wait) {
      calls = desktop->linesNow("client ", 50ms);
      if (std::any_of(calls.begin(), calls.end(),
                      [](const std::string& call) { return call.starts_with("client GlobalShortcuts.BindShortcuts"); }))
        break;
    }
    ASSERT_FALSE(calls.empty());
    if (c.registered) {
      // Before any other call: the portal identifies a connection once.
      EXPECT_EQ(calls.front(), std::string("client Registry.Register /org/freedesktop/portal/desktop ('") +
                                   c.registered + "', @a{sv} {})");
    } else {
      EXPECT_FALSE(calls.front().starts_with("client Registry.")) << calls.front();
    }
    // Both sessions open, then closed: its last calls, before the next
    // run's first.
    EXPECT_TRUE(desktop->awaitLine("call RemoteDesktop.Start"));
    EXPECT_EQ(fnkey.end(), 0);
    EXPECT_TRUE(desktop->awaitLine("call Session.Close"));
    EXPECT_TRUE(desktop->awaitLine("call Session.Close"));
  }
}

// An X client that holds the focus of `x` and reports the keys it gets.
std::unique_ptr<Process> focusedXClient(XServer& x) {
  Process::Options options;
  options.env = x.env();
  auto client =
      std::make_unique<Process>(std::vector<std::string>{X_TEST_CLIENT, "org.zembra.Notes", "Draft"}, options);
  EXPECT_EQ(client->readLine(20s).value_or("(none)"), "ready");
  return client;
}

// zem-fnkey on the desktop's portal, with `x` as XWayland.
Process fnkeyWithX(PortalDesktop& desktop, ScratchDir& state, XServer& x) {
  Process::Options options;
  options.env = desktop.env(state.path());
  options.env["DISPLAY"] = x.display();
  return Process({ZEM_FNKEY}, options);
}

TEST(PortalAbsent, UsesTheXServerOrSaysNoPermission) {
  // A session bus without a portal, and no accessibility bus.
  PortalDesktop bare(PORTAL_BACKEND, {.portal = false, .accessibility = false});
  ScratchDir state("zem-fnkey-state");

  // No X server either: no platform at all.
  {
    Process::Options options;
    options.env = bare.env(state.path());
    Process fnkey({ZEM_FNKEY}, options);
    EXPECT_EQ(fnkey.readLine(10s).value_or("(none)"), "no-permission");
    fnkey.write("paste\n");
    fnkey.closeStdin();
    EXPECT_EQ(fnkey.wait(), 0);
    EXPECT_EQ(fnkey.out(), "no-permission\n");
    EXPECT_EQ(fnkey.err(), "");
  }

  // XWayland's X server: keys of X clients, as on X11.
  XServer x;
  auto client = focusedXClient(x);
  Process fnkey = fnkeyWithX(bare, state, x);
  std::string line;
  for (int attempt = 0; attempt < 100 && line != "down\torg.zembra.Notes\tDraft"; ++attempt) {
    client->write("press Control_R\n");
    client->write("release Control_R\n");
    line = fnkey.readLine(200ms).value_or("");
  }
  EXPECT_EQ(line, "down\torg.zembra.Notes\tDraft");
  fnkey.closeStdin();
  EXPECT_EQ(fnkey.wait(), 0);
  EXPECT_EQ(fnkey.err(), "");
}

TEST(PortalWithoutKeyboard, PastesThroughXWaylandAndLeavesFieldsEmptyWithoutAccessibility) {
  // A portal with global shortcuts alone, no accessibility bus, and an X
  // server whose client holds the focus.
  PortalDesktop partial(PORTAL_BACKEND, {.accessibility = false, .remoteDesktop = false});
  ScratchDir state("zem-fnkey-state");
  XServer x;
  auto client = focusedXClient(x);
  Process fnkey = fnkeyWithX(partial, state, x);
  ASSERT_TRUE(partial.awaitLine("call GlobalShortcuts.BindShortcuts"));

  // The key comes from the portal, whichever window is in front; with no
  // accessibility bus nothing is known of it.
  EXPECT_EQ(partial.backend("activate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.readLine(10s).value_or("(none)"), "down\t\t");
  EXPECT_EQ(partial.backend("deactivate push-to-talk"), "ok");
  EXPECT_EQ(fnkey.readLine(10s).value_or("(none)"), "up");

  fnkey.write("paste\n");
  EXPECT_EQ(client->readLine(20s).value_or("(none)"), "key v 4");  // Control
  // A modifier the user holds at the moment of the paste (none was held at
  // the start) is let go of for it: the paste is Control+V alone.
  client->write("press Shift_L\n");
  ASSERT_EQ(client->readLine(20s).value_or("(none)"), "ok");
  fnkey.write("paste\n");
  EXPECT_EQ(client->readLine(20s).value_or("(none)"), "key v 4");
  fnkey.closeStdin();
  EXPECT_EQ(fnkey.wait(), 0);
  EXPECT_EQ(fnkey.out(), "down\t\t\nup\n");
  EXPECT_EQ(fnkey.err(), "");
  EXPECT_TRUE(partial.linesNow("client RemoteDesktop.").empty());
}

TEST(PortalHung, EndsWithItsInputWhileThePortalDoesNotAnswer) {
  // A session bus whose portal service owns its name and answers nothing.
  PortalDesktop hung(PORTAL_BACKEND, {.portal = false, .accessibility = false});
  hung.hangPortal();
  ScratchDir state("zem-fnkey-state");
  // Asked to register the application first, or asked what it offers.
  for (const char* desktopFile : {"zembra.desktop", ""}) {
    SCOPED_TRACE(desktopFile);
    Process::Options options;
    options.env = hung.env(state.path());
    options.env["CHROME_DESKTOP"] = desktopFile;
    Process fnkey({ZEM_FNKEY}, options);
    ASSERT_TRUE(hung.awaitLine("client "));
    fnkey.write("paste\n");
    fnkey.closeStdin();
    // Long before the portal's question would time out.
    EXPECT_EQ(fnkey.wait(3s), 0);
    EXPECT_EQ(fnkey.out(), "");
    EXPECT_EQ(fnkey.err(), "");
    hung.forgetLines();
  }
}

TEST(PortalHung, WaitsForOneAnswerOnlyThenGoesOnWithoutThePortal) {
  PortalDesktop hung(PORTAL_BACKEND, {.portal = false, .accessibility = false});
  hung.hangPortal();
  ScratchDir state("zem-fnkey-state");
  Process::Options options;
  options.env = hung.env(state.path());
  Process fnkey({ZEM_FNKEY}, options);
  // One question's wait; then, with no X server either, no platform.
  EXPECT_EQ(fnkey.readLine(15s).value_or("(none)"), "no-permission");
  // Whether it offers RemoteDesktop matters only once it has answered
  // about GlobalShortcuts.
  std::deque<std::string> calls = hung.linesNow("client ");
  ASSERT_EQ(calls.size(), 1u) << (calls.empty() ? "" : calls.back());
  EXPECT_NE(calls.front().find("'org.freedesktop.portal.GlobalShortcuts'"), std::string::npos) << calls.front();
  fnkey.closeStdin();
  EXPECT_EQ(fnkey.wait(), 0);
}
