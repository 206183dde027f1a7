// zem-fnkey's logic against the simulated platform: the decision table,
// the frontmost-application text, start-up, and the standard-input
// commands through a real pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "early_input.h"
#include "fnkey.h"
#include "sim/sim_platform.h"

using namespace zem::fnkey;
using sim::SimPlatform;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kShiftKeyCode = 56;
const SimPlatform::Keystroke kPasteDown{kPasteKeyCode, true, kCommandFlag};
const SimPlatform::Keystroke kPasteUp{kPasteKeyCode, false, kCommandFlag};

// A frontmost application whose focused window has `title`.
void frontApp(SimPlatform& sim, std::optional<std::string> bundle, std::optional<std::string> title) {
  sim.front = RunningApplication{412, std::move(bundle)};
  sim.applications[412] = 7;
  sim.attributes[{7, "AXFocusedWindow"}].value = AttributeValue{sim.element(8)};
  if (title) sim.attributes[{8, "AXTitle"}].value.emplace(std::in_place_type<std::string>, *title);
}

// runMonitor on a thread of its own, reading a pipe the test writes.
class Monitor {
 public:
  explicit Monitor(SimPlatform& sim) : sim_(sim) {
    EXPECT_EQ(::pipe(in_), 0);
    thread_ = std::thread([this] {
      status_ = runMonitor(
          sim_,
          [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            EXPECT_TRUE(line.ends_with('\n'));  // a whole line, in one piece
            lines_.emplace_back(line.substr(0, line.size() - 1));
            keystrokesAtLine_.push_back(sim_.posted.size());  // on the loop, as the keystrokes are
          },
          in_[0]);
    });
  }
  ~Monitor() {
    closeInput();
    thread_.join();
    ::close(in_[0]);
  }
  // Writes `bytes` and waits until the monitor has read them, so that each
  // call is one read of its own.
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(in_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    for (int unread = 1; unread > 0;) {
      ASSERT_EQ(::ioctl(in_[0], FIONREAD, &unread), 0);
      if (unread) std::this_thread::sleep_for(1ms);
    }
  }
  void closeInput() {
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }
  // Closes the input and waits for the monitor's end.
  int finish() {
    closeInput();
    std::optional<int> status = sim_.waitForEnd(10s);
    thread_.join();
    thread_ = std::thread([] {});
    EXPECT_EQ(status_, 0);
    return status.value_or(-1);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // How many keystrokes had been posted when each line was written.
  std::vector<std::size_t> keystrokesAtLines() {
    std::lock_guard lock(mutex_);
    return keystrokesAtLine_;
  }
  // Writes `bytes`, then waits until the monitor has taken every line of
  // them: it reads a further line feed only once it is done with them.
  void writeAndSettle(const std::string& bytes) {
    write(bytes);
    write("\n");
  }

 private:
  SimPlatform& sim_;
  int in_[2] = {-1, -1};
  std::thread thread_;
  int status_ = -1;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::size_t> keystrokesAtLine_;
};

// Keystrokes posted so far, read on the loop.
std::size_t keystrokes(SimPlatform& sim) {
  std::size_t count = 0;
  sim.sync([&] { count = sim.posted.size(); });
  return count;
}

// Holds the simulated main loop busy until open() (or the end of scope).
class LoopGate {
 public:
  explicit LoopGate(SimPlatform& sim) {
    sim.postToMain([opened = opened_.get_future().share()] { opened.wait(); });
  }
  ~LoopGate() { open(); }
  void open() {
    if (!isOpen_) opened_.set_value();
    isOpen_ = true;
  }

 private:
  std::promise<void> opened_;
  bool isOpen_ = false;
};

}  // namespace

TEST(KeyLine, FollowsTheDecisionTable) {
  struct Case {
    unsigned type;
    std::uint16_t keyCode;
    std::uint64_t flags;
    KeyLine line;
  };
  const Case cases[] = {
      {kKeyDown, kEscapeKeyCode, 0, KeyLine::esc},
      {kKeyDown, kEscapeKeyCode, kFunctionFlag, KeyLine::esc},
      {kKeyDown, 0, 0, KeyLine::other},
      {kKeyDown, kFunctionKeyCode, kFunctionFlag, KeyLine::other},  // key-down rows come first
      {kKeyDown, 0xffff, 0, KeyLine::other},
      {kFlagsChanged, kFunctionKeyCode, kFunctionFlag, KeyLine::down},
      {kFlagsChanged, kFunctionKeyCode, kFunctionFlag | kShiftFlag | kCommandFlag, KeyLine::down},
      {kFlagsChanged, kFunctionKeyCode, 0, KeyLine::up},
      {kFlagsChanged, kFunctionKeyCode, kShiftFlag, KeyLine::up},
      {kFlagsChanged, kShiftKeyCode, kFunctionFlag, KeyLine::none},
      {kFlagsChanged, kShiftKeyCode, 0, KeyLine::none},
      {kFlagsChanged, kEscapeKeyCode, 0, KeyLine::none},
      {11, kFunctionKeyCode, kFunctionFlag, KeyLine::down},  // any other type is "not key-down"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyLine({c.type, c.keyCode, c.flags}), c.line) << c.type << " " << c.keyCode << " " << c.flags;
  }
}

TEST(FrontInfo, GivesTheBundleAndTitleOrEmptyFields) {
  struct Case {
    const char* name;
    std::function<void(SimPlatform&)> script;
    std::string text;
  };
  const Case cases[] = {
      {"no frontmost application", [](SimPlatform&) {}, "\t"},
      {"application and window", [](SimPlatform& s) { frontApp(s, "com.example.notes", "Draft"); },
       "com.example.notes\tDraft"},
      {"no bundle identifier", [](SimPlatform& s) { frontApp(s, std::nullopt, "Draft"); }, "\tDraft"},
      {"no accessibility element",
       [](SimPlatform& s) {
         s.front = RunningApplication{9, "com.a"};
       },
       "com.a\t"},
      {"no focused window",
       [](SimPlatform& s) {
         frontApp(s, "com.a", std::nullopt);
         s.attributes.erase({7, "AXFocusedWindow"});
       },
       "com.a\t"},
      {"focused window read fails with a value",
       [](SimPlatform& s) {
         frontApp(s, "com.a", "Draft");
         s.attributes[{7, "AXFocusedWindow"}].result = -25204;
       },
       "com.a\t"},
      {"focused window is not an element",
       [](SimPlatform& s) {
         frontApp(s, "com.a", "Draft");
         s.attributes[{7, "AXFocusedWindow"}].value = AttributeValue{std::string("Draft")};
       },
       "com.a\t"},
      {"focused window read gives no value",
       [](SimPlatform& s) {
         frontApp(s, "com.a", "Draft");
         s.attributes[{7, "AXFocusedWindow"}].value.reset();
       },
       "com.a\t"},
      {"window without a title", [](SimPlatform& s) { frontApp(s, "com.a", std::nullopt); }, "com.a\t"},
      {"title that is not a string",
       [](SimPlatform& s) {
         frontApp(s, "com.a", std::nullopt);
         s.attributes[{8, "AXTitle"}].value.emplace(std::monostate{});
       },
       "com.a\t"},
      {"title read fails",
       [](SimPlatform& s) {
         frontApp(s, "com.a", "Draft");
         s.attributes[{8, "AXTitle"}].result = -25212;
       },
       "com.a\t"},
      {"tabs and line feeds become spaces, carriage returns stay",
       [](SimPlatform& s) { frontApp(s, "com.\tex\nample", "a\tb\nc\r\nd\x01"); }, "com. ex ample\ta b c\r d\x01"},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    c.script(sim);
    EXPECT_EQ(frontInfo(sim), c.text) << c.name;
  }
}

TEST(FrontInfo, CutsTheTitleToTwoHundredCharactersBeforeCleaningIt) {
  // 300 user-perceived characters of one to seven code points each: a tab
  // and a CR LF (one character) early on, a line feed past the cut.
  const std::vector<std::string> kinds = {
      "a",
      "e\xcc\x81",                                                                 // e + combining acute
      "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",  // family (ZWJ sequence)
      "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7",                                          // a flag
      "\xed\x95\x9c",                                                              // a Hangul syllable
  };
  std::vector<std::string> characters;
  for (int i = 0; i < 300; ++i) characters.push_back(kinds[i % kinds.size()]);
  characters[10] = "\t";
  characters[20] = "\r\n";
  characters[250] = "\n";
  std::string title, kept;
  for (int i = 0; i < 300; ++i) {
    title += characters[i];
    if (i < 200) kept += characters[i] == "\t" ? " " : characters[i] == "\r\n" ? "\r " : characters[i];
  }
  SimPlatform sim;
  frontApp(sim, "com.a", title);
  EXPECT_EQ(frontInfo(sim), "com.a\t" + kept);
}

TEST(Monitor, WritesOneLinePerKeyEvent) {
  SimPlatform sim;
  frontApp(sim, "com.example.notes", "Draft\tone");
  Monitor monitor(sim);
  sim.sendKey({kFlagsChanged, kFunctionKeyCode, kFunctionFlag});
  sim.sendKey({kKeyDown, kEscapeKeyCode, kFunctionFlag});
  sim.sendKey({kKeyDown, kEscapeKeyCode, kFunctionFlag});  // held: repeats are not filtered
  sim.sendKey({kKeyDown, 0, 0});
  sim.sendKey({kFlagsChanged, kShiftKeyCode, kShiftFlag | kFunctionFlag});
  sim.sendKey({11, 0, 0});  // a key-up is not monitored
  // The description is taken when the key goes down.
  sim.sync([&] { sim.front.reset(); });
  sim.sendKey({kFlagsChanged, kFunctionKeyCode, kFunctionFlag});
  sim.sendKey({kFlagsChanged, kFunctionKeyCode, 0});
  EXPECT_EQ(monitor.lines(),
            (std::vector<std::string>{"down\tcom.example.notes\tDraft one", "esc", "esc", "other", "down\t\t", "up"}));
  EXPECT_EQ(monitor.finish(), 0);
  EXPECT_EQ(sim.activationPolicy, kActivationPolicyProhibited);
}

TEST(Monitor, WithoutTrustSaysSoOnceAndGoesOn) {
  SimPlatform sim;
  sim.trusted = false;
  Monitor monitor(sim);
  sim.sendKey({kKeyDown, kEscapeKeyCode, 0});
  monitor.write("paste\n");
  EXPECT_EQ(monitor.finish(), 0);
  EXPECT_EQ(monitor.lines(), (std::vector<std::string>{"no-permission", "esc"}));
  EXPECT_TRUE(sim.monitorInstalled());
  // The platform decides what an untrusted keystroke does.
  EXPECT_EQ(sim.posted, (std::vector<SimPlatform::Keystroke>{kPasteDown, kPasteUp}));
}

TEST(Monitor, PastesOnExactlyThePasteLine) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    int pastes;
  };
  const Case cases[] = {
      {"one line", {"paste\n"}, 1},
      {"split across reads", {"pas", "te\n"}, 1},
      {"line feed in a read of its own", {"paste", "\n"}, 1},
      {"two in one read", {"paste\npaste\n"}, 2},
      {"no line feed yet", {"paste"}, 0},
      {"not the command", {" paste\n", "Paste\n", "PASTE\n", "paste \n", "paste\r\n", "\n", "pastepaste\n"}, 0},
      {"with a NUL", {std::string("paste\0\n", 7)}, 0},
      {"invalid UTF-8 on its own line", {"\xff\xfe\n", "paste\n"}, 1},
      {"a character split across reads", {"x\xe2\x82", "\xac\npaste\n"}, 1},
      {"a replacement character before it", {fffd + "paste\n"}, 0},
      {"a line past the cap, ending like the command", {std::string(200000, 'a') + "paste\n", "paste\n"}, 1},
      {"a line past the cap, fed in pieces", {std::string(70000, 'a'), "\npaste", "\n"}, 1},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    {
      Monitor monitor(sim);
      for (const auto& bytes : c.reads) monitor.write(bytes);
      EXPECT_EQ(monitor.finish(), 0) << c.name;
      EXPECT_TRUE(monitor.lines().empty()) << c.name;
    }
    std::vector<SimPlatform::Keystroke> expected;
    for (int i = 0; i < c.pastes; ++i) expected.insert(expected.end(), {kPasteDown, kPasteUp});
    EXPECT_EQ(sim.posted, expected) << c.name;
  }
}

TEST(Monitor, KeepsAtMostTheLimitOfPastesWaitingAndDropsTheRest) {
  for (std::size_t lines : {std::size_t{1}, kPasteLimit - 1, kPasteLimit, kPasteLimit + 1, std::size_t{10000}}) {
    SimPlatform sim;
    Monitor monitor(sim);
    LoopGate gate(sim);
    std::string burst;
    for (std::size_t i = 0; i < lines; ++i) burst += "paste\n";
    monitor.writeAndSettle(burst);
    gate.open();
    // Once those are typed there is room again.
    const std::size_t typed = 2 * std::min(lines, kPasteLimit);
    for (int attempt = 0; attempt < 1000 && keystrokes(sim) < typed; ++attempt) std::this_thread::sleep_for(1ms);
    monitor.writeAndSettle("paste\npaste\n");
    EXPECT_EQ(monitor.finish(), 0) << lines;
    EXPECT_EQ(sim.posted.size(), 2 * (std::min(lines, kPasteLimit) + 2)) << lines;
  }
}

TEST(Monitor, KeyEventsGoOnBetweenPastes) {
  SimPlatform sim;
  Monitor monitor(sim);
  LoopGate gate(sim);
  monitor.writeAndSettle("paste\npaste\npaste\npaste\n");
  sim.queueKey({kKeyDown, kEscapeKeyCode, 0});
  sim.queueKey({kKeyDown, 0, 0});
  gate.open();
  EXPECT_EQ(monitor.finish(), 0);
  EXPECT_EQ(monitor.lines(), (std::vector<std::string>{"esc", "other"}));
  // The keys waited for one paste, not for all four.
  EXPECT_EQ(monitor.keystrokesAtLines(), (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(sim.posted.size(), 8u);
}

TEST(Monitor, TypesEveryWaitingPasteBeforeItEnds) {
  SimPlatform sim;
  Monitor monitor(sim);
  {
    LoopGate gate(sim);
    monitor.writeAndSettle("paste\npaste\npaste\n");
    monitor.closeInput();
  }
  EXPECT_EQ(monitor.finish(), 0);
  EXPECT_EQ(sim.posted.size(), 6u);
}

TEST(Monitor, EndsAtOnceWhenInputIsAlreadyClosed) {
  SimPlatform sim;
  Monitor monitor(sim);
  monitor.closeInput();
  EXPECT_EQ(sim.waitForEnd(10s), 0);
}

TEST(PressPaste, SkipsAHalfThatCannotBeCreated) {
  for (bool failDown : {false, true}) {
    SimPlatform sim;
    sim.failDown = failDown;
    sim.failUp = !failDown;
    pressPaste(sim);
    EXPECT_EQ(sim.posted, (std::vector<SimPlatform::Keystroke>{failDown ? kPasteUp : kPasteDown}));
  }
}

namespace {

// What a taker of EarlyInput got: its reads and whether the end came.
struct Taken {
  std::mutex mutex;
  std::vector<std::string> reads;
  std::promise<void> ended;
  void take(EarlyInput& input) {
    input.take(
        [this](std::string_view bytes) {
          std::lock_guard lock(mutex);
          reads.emplace_back(bytes);
        },
        [this] { ended.set_value(); });
  }
};

// Bytes waiting in the pipe that `fd` reads.
int unread(int fd) {
  int count = 0;
  EXPECT_EQ(::ioctl(fd, FIONREAD, &count), 0);
  return count;
}

// Writes `bytes` into the pipe and waits until its reader has read them.
void writeRead(int fd[2], const std::string& bytes) {
  ASSERT_EQ(::write(fd[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  while (unread(fd[0]) > 0) std::this_thread::sleep_for(1ms);
}

}  // namespace

TEST(EarlyInput, KeepsEachReadUntilTakenThenHandsOverTheRestAndTheEnd) {
  int fd[2];
  ASSERT_EQ(::pipe(fd), 0);
  bool endedEarly = false;  // the reading thread's, read after the end
  EarlyInput input(fd[0], [&] { endedEarly = true; });
  // A character split across two reads stays split: each read is decoded
  // on its own.
  writeRead(fd, "pa\xe2\x82");
  writeRead(fd, "\xacste\n");
  Taken taken;
  taken.take(input);
  writeRead(fd, "paste\n");
  ::close(fd[1]);
  ASSERT_EQ(taken.ended.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(endedEarly);
  EXPECT_EQ(taken.reads, (std::vector<std::string>{"pa\xe2\x82", "\xacste\n", "paste\n"}));
  ::close(fd[0]);
}

TEST(EarlyInput, AnEndBeforeTheTakeGoesToEndedEarlyFirst) {
  int fd[2];
  ASSERT_EQ(::pipe(fd), 0);
  std::promise<void> endedEarly;
  EarlyInput input(fd[0], [&] { endedEarly.set_value(); });
  writeRead(fd, "paste\n");
  ::close(fd[1]);
  ASSERT_EQ(endedEarly.get_future().wait_for(10s), std::future_status::ready);
  // A program that goes on after it still gets the reads, then the end.
  Taken taken;
  taken.take(input);
  ASSERT_EQ(taken.ended.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(taken.reads, (std::vector<std::string>{"paste\n"}));
  ::close(fd[0]);
}

TEST(EarlyInput, StopsReadingPastItsLimitUntilTaken) {
  int fd[2];
  ASSERT_EQ(::pipe(fd), 0);
  EarlyInput input(fd[0], [] {});
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < 4 * EarlyInput::kKeptLimit; ++i) bytes += std::to_string(i) + ",";
  auto written = std::async(std::launch::async, [&] {
    return ::write(fd[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  });
  // The writer stays blocked on a full pipe: nothing reads it any more.
  // (Were the reads kept without a bound, it would be done at once.)
  EXPECT_EQ(written.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(unread(fd[0]), ::fcntl(fd[1], F_GETPIPE_SZ));
  Taken taken;
  taken.take(input);
  EXPECT_TRUE(written.get());
  ::close(fd[1]);
  ASSERT_EQ(taken.ended.get_future().wait_for(10s), std::future_status::ready);
  std::string all;
  for (const std::string& read : taken.reads) all += read;
  EXPECT_EQ(all, bytes);
  ::close(fd[0]);
}
