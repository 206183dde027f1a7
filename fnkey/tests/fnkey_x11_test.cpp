// The built zem-fnkey on a private X server, driven by the test client's
// XTEST keys, with the client's window in front.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <iterator>
#include <thread>

#include "test_support/process.h"
#include "test_support/x_server.h"

using namespace zem::test;
using namespace std::chrono_literals;

namespace {

// The test client: a focused window that reports its keys, and a keyboard.
class Client {
 public:
  Client(const XServer& x, const std::string& klass, const std::string& title, bool latin1 = false)
      : process_(args(klass, title, latin1), options(x)) {
    EXPECT_EQ(process_.readLine(20s).value_or("(none)"), "ready");
  }
  // Runs a command; returns its answer. Key lines met meanwhile are kept.
  std::string command(const std::string& line) {
    process_.write(line + "\n");
    while (std::optional<std::string> answer = process_.readLine(20s)) {
      if (answer->starts_with("key ")) {
        keys_.push_back(*answer);
      } else {
        return *answer;
      }
    }
    return "(none)";
  }
  void tap(const std::string& key) {
    command("press " + key);
    command("release " + key);
  }
  // The next key the window received ("key <keysym> <state>").
  std::string nextKey() {
    if (keys_.empty()) return process_.readLine(20s).value_or("(none)");
    std::string key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void forgetKeys() { keys_.clear(); }
  // Whether a key is down once the server has run what was sent before:
  // another client's keystrokes reach the server as one batch, but it may
  // serve this client in the middle of it.
  std::string heldSettled(const std::string& key, const std::string& expected) {
    std::string answer;
    for (int attempt = 0; attempt < 100 && (answer = command("held " + key)) != expected; ++attempt)
      std::this_thread::sleep_for(20ms);
    return answer;
  }

 private:
  static std::vector<std::string> args(const std::string& klass, const std::string& title, bool latin1) {
    std::vector<std::string> argv{X_TEST_CLIENT, klass, title};
    if (latin1) argv.push_back("latin1");
    return argv;
  }
  static Process::Options options(const XServer& x) {
    Process::Options options;
    options.env = x.env();
    return options;
  }
  Process process_;
  std::deque<std::string> keys_;
};

Process::Options fnkeyOptions(const XServer& x, const std::string& keysym = "") {
  Process::Options options;
  options.env = x.env();
  if (!keysym.empty()) options.env["ZEM_FNKEY_KEYSYM"] = keysym;
  return options;
}

std::string next(Process& fnkey) { return fnkey.readLine(10s).value_or("(none)"); }

// Taps a key until the monitor reports it, then lines up on an Escape:
// the monitor is listening and no line is left over.
void waitUntilListening(Process& fnkey, Client& client) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    client.tap("a");
    if (fnkey.readLine(200ms) == "other") break;
  }
  client.tap("Escape");
  for (int line = 0; line < 100 && next(fnkey) != "esc"; ++line) {
  }
  client.forgetKeys();
}

// Waits until the program reads its standard input on a thread of its own:
// its X platform is set up by then, and it has seen no key.
void waitUntilStarted(const Process& fnkey) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(fnkey.pid()) + "/task";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::error_code error;
    auto entries = std::filesystem::directory_iterator(tasks, error);
    if (!error && std::distance(begin(entries), end(entries)) >= 2) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "zem-fnkey did not start";
}

}  // namespace

TEST(FnkeyX11, ReportsKeysWithTheFrontWindow) {
  XServer x;
  Client client(x, "org.zembra.Notes", "Draft\tone — \xc3\xbc");
  Process fnkey({ZEM_FNKEY}, fnkeyOptions(x));
  waitUntilListening(fnkey, client);

  client.tap("Control_R");
  EXPECT_EQ(next(fnkey), "down\torg.zembra.Notes\tDraft one — \xc3\xbc");
  EXPECT_EQ(next(fnkey), "up");
  client.tap("Escape");
  EXPECT_EQ(next(fnkey), "esc");
  client.tap("a");
  EXPECT_EQ(next(fnkey), "other");
  // Modifiers alone write nothing: the next line is the next key's.
  for (const char* modifier : {"Shift_L", "Control_L", "Alt_L", "Super_L"}) client.tap(modifier);
  client.tap("b");
  EXPECT_EQ(next(fnkey), "other");

  fnkey.closeStdin();
  EXPECT_EQ(fnkey.wait(), 0);
  EXPECT_EQ(fnkey.err(), "");
}

TEST(FnkeyX11, PastesControlVAndLeavesHeldKeysHeld) {
  XServer x;
  Client client(x, "org.zembra.Notes", "Draft");
  Process fnkey({ZEM_FNKEY}, fnkeyOptions(x));
  waitUntilListening(fnkey, client);

  fnkey.write("paste\n");
  EXPECT_EQ(client.nextKey(), "key v 4");  // Control
  EXPECT_EQ(client.heldSettled("Control_L", "no"), "no");
  // The posted V is a key like any other.
  EXPECT_EQ(next(fnkey), "other");

  // The user holds Shift and the push-to-talk key: the paste is Control+V
  // alone, and both keys are held afterwards.
  client.command("press Shift_L");
  client.command("press Control_R");
  EXPECT_EQ(next(fnkey), "down\torg.zembra.Notes\tDraft");
  client.forgetKeys();
  fnkey.write("paste\n");
  EXPECT_EQ(client.nextKey(), "key v 4");
  EXPECT_EQ(client.heldSettled("Control_R", "yes"), "yes");
  EXPECT_EQ(client.heldSettled("Shift_L", "yes"), "yes");
  EXPECT_EQ(client.heldSettled("Control_L", "no"), "no");
  client.command("release Control_R");
  EXPECT_EQ(next(fnkey), "other");
  EXPECT_EQ(next(fnkey), "up");
  fnkey.closeStdin();
  EXPECT_EQ(fnkey.wait(), 0);
}

TEST(FnkeyX11, TakesThePushToTalkKeyFromTheEnvironment) {
  XServer x;
  Client client(x, "org.zembra.Notes", "Draft");
  Process fnkey({ZEM_FNKEY}, fnkeyOptions(x, "F13"));
  waitUntilListening(fnkey, client);
  // Xvfb's keymap has no F13: putting it on a key while the monitor runs
  // is a mapping change the monitor must follow.
  EXPECT_EQ(client.command("map F13"), "ok");
  client.tap("F13");
  EXPECT_EQ(next(fnkey), "down\torg.zembra.Notes\tDraft");
  EXPECT_EQ(next(fnkey), "up");
  client.tap("Control_R");  // now an ordinary modifier
  client.tap("Escape");
  EXPECT_EQ(next(fnkey), "esc");
  fnkey.closeStdin();
  EXPECT_EQ(fnkey.wait(), 0);
  EXPECT_EQ(fnkey.err(), "");
}

TEST(FnkeyX11, FollowsMappingChangesMadeBeforeTheFirstKey) {
  // The push-to-talk key moves to another key code, its old code becomes
  // "b"; once, or twice in a row, all before the program sees any key.
  for (int moves : {1, 2}) {
    XServer x;
    Client client(x, "org.zembra.Notes", "Draft");
    Process fnkey({ZEM_FNKEY}, fnkeyOptions(x));
    waitUntilStarted(fnkey);
    std::vector<std::string> codes;
    for (int move = 0; move < moves; ++move) {
      std::string answer = client.command("move Control_R");
      if (move == 0) codes.push_back(answer.substr(0, answer.find(' ')));
      codes.push_back(answer.substr(answer.find(' ') + 1));
    }
    waitUntilListening(fnkey, client);
    for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
      client.tap("#" + codes[i]);
      EXPECT_EQ(next(fnkey), "other") << moves << " moves, old code " << codes[i];
    }
    client.tap("#" + codes.back());
    EXPECT_EQ(next(fnkey), "down\torg.zembra.Notes\tDraft") << moves << " moves, new code " << codes.back();
    EXPECT_EQ(next(fnkey), "up") << moves;
    fnkey.closeStdin();
    EXPECT_EQ(fnkey.wait(), 0);
  }
}

TEST(FnkeyX11, AnUnknownKeysymNameFallsBackToRightControl) {
  XServer x;
  Client client(x, "org.zembra.Notes", "Draft");
  Process fnkey({ZEM_FNKEY}, fnkeyOptions(x, "NoSuchKey"));
  waitUntilListening(fnkey, client);
  client.tap("Control_R");
  EXPECT_EQ(next(fnkey), "down\torg.zembra.Notes\tDraft");
  fnkey.closeStdin();
  EXPECT_EQ(fnkey.wait(), 0);
  EXPECT_EQ(fnkey.err(), "zem-fnkey: ZEM_FNKEY_KEYSYM names no X keysym: \"NoSuchKey\"; using Control_R\n");
}

TEST(FnkeyX11, FollowsTheWindowManagersActiveWindow) {
  XServer x;
  Client focused(x, "org.zembra.Focused", "Focused");
  Client active(x, "org.zembra.Active", "Caf\xc3\xa9 No\xc3\xabl", /*latin1=*/true);
  Process fnkey({ZEM_FNKEY}, fnkeyOptions(x));
  waitUntilListening(fnkey, active);
  // Without a window manager: the window holding the focus.
  active.tap("Control_R");
  EXPECT_EQ(next(fnkey), "down\torg.zembra.Active\tCaf\xc3\xa9 No\xc3\xabl");
  EXPECT_EQ(next(fnkey), "up");
  EXPECT_EQ(focused.command("activate"), "ok");
  active.tap("Control_R");
  EXPECT_EQ(next(fnkey), "down\torg.zembra.Focused\tFocused");
  fnkey.closeStdin();
  EXPECT_EQ(fnkey.wait(), 0);
}

TEST(FnkeyX11, WithoutADisplaySaysNoPermissionAndEndsWithItsInput) {
  for (const char* display : {"", ":9999"}) {
    Process::Options options;
    options.env["DISPLAY"] = display;
    Process fnkey({ZEM_FNKEY}, options);
    EXPECT_EQ(next(fnkey), "no-permission") << display;
    fnkey.write("paste\n");
    fnkey.closeStdin();
    EXPECT_EQ(fnkey.wait(), 0) << display;
    EXPECT_EQ(fnkey.out(), "no-permission\n") << display;
    EXPECT_EQ(fnkey.err(), "") << display;
  }
}

// An input that has already ended when the program starts: what the start
// found is still said, as the host may be reading for it.
TEST(FnkeyX11, WithoutADisplayAndWithItsInputAlreadyEndedStillSaysNoPermission) {
  for (int run = 0; run < 20; ++run) {
    Process::Options options;
    options.env["DISPLAY"] = "";
    Process fnkey({ZEM_FNKEY}, options);
    fnkey.closeStdin();
    EXPECT_EQ(fnkey.wait(), 0) << "run " << run;
    EXPECT_EQ(fnkey.out(), "no-permission\n") << "run " << run;
  }
}

TEST(FnkeyX11, OutlivesItsServerWithoutSpinning) {
  XServer x;
  Client client(x, "org.zembra.Notes", "Draft");
  Process fnkey({ZEM_FNKEY}, fnkeyOptions(x));
  waitUntilListening(fnkey, client);
  x.stop();
  std::this_thread::sleep_for(1s);
  fnkey.write("paste\n");
  std::this_thread::sleep_for(100ms);
  fnkey.closeStdin();
  EXPECT_EQ(fnkey.wait(), 0);
  // A monitor spinning on the dead connection would have used the second.
  EXPECT_LT(fnkey.usage().userSeconds + fnkey.usage().systemSeconds, 0.5);
}
