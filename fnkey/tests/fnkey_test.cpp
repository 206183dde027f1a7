// zem-fnkey's logic against the simulated platform: the key lines, the
// front application's text, start-up, the standard-input commands through
// a real pipe, and the input read before the monitor takes it.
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
            pastesAtLine_.push_back(sim_.pastes);  // on the loop, as the pastes are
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
  // How many pastes had been typed when each line was written.
  std::vector<int> pastesAtLines() {
    std::lock_guard lock(mutex_);
    return pastesAtLine_;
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
  std::vector<int> pastesAtLine_;
};

// Pastes typed so far, read on the loop.
int pastes(SimPlatform& sim) {
  int count = 0;
  sim.sync([&] { count = sim.pastes; });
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

TEST(FrontInfo, GivesTheIdAndTitleOrEmptyFields) {
  struct Case {
    const char* name;
    FrontApplication front;
    std::string text;
  };
  const Case cases[] = {
      {"nothing known, or nothing in front", {}, "\t"},
      {"application and window", {"com.example.notes", "Draft"}, "com.example.notes\tDraft"},
      {"no id", {"", "Draft"}, "\tDraft"},
      {"no window title", {"com.a", ""}, "com.a\t"},
      {"tabs and line feeds become spaces, carriage returns stay",
       {"com.\tex\nample", "a\tb\nc\r\nd\x01"},
       "com. ex ample\ta b c\r d\x01"},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    sim.front = c.front;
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
  sim.front = {"com.a", title};
  EXPECT_EQ(frontInfo(sim), "com.a\t" + kept);
}

TEST(Monitor, WritesOneLinePerKey) {
  SimPlatform sim;
  sim.front = {"com.example.notes", "Draft\tone"};
  Monitor monitor(sim);
  sim.sendKey(Key::triggerDown);
  sim.sendKey(Key::escape);
  sim.sendKey(Key::escape);  // held: repeats are not filtered
  sim.sendKey(Key::other);
  // The description is taken when the trigger goes down.
  sim.sync([&] { sim.front = {}; });
  sim.sendKey(Key::triggerDown);
  sim.sendKey(Key::triggerUp);
  EXPECT_EQ(monitor.lines(),
            (std::vector<std::string>{"down\tcom.example.notes\tDraft one", "esc", "esc", "other", "down\t\t", "up"}));
  EXPECT_EQ(monitor.finish(), 0);
}

TEST(Monitor, SaysNoPermissionWhenKeysCannotBeWatchedAndGoesOn) {
  struct Case {
    const char* name;
    bool watchable;
    bool lost;  // the desktop withdraws the watching after start
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"at start", false, false, {"no-permission", "esc"}},
      {"later", true, true, {"esc", "no-permission"}},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    sim.watchable = c.watchable;
    Monitor monitor(sim);
    sim.sendKey(Key::escape);
    if (c.lost) sim.loseKeys();
    monitor.write("paste\n");
    EXPECT_EQ(monitor.finish(), 0) << c.name;
    EXPECT_EQ(monitor.lines(), c.lines) << c.name;
    EXPECT_TRUE(sim.watching()) << c.name;
    // The platform decides what a paste does without permission.
    EXPECT_EQ(sim.pastes, 1) << c.name;
  }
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
    EXPECT_EQ(sim.pastes, c.pastes) << c.name;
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
    const int typed = static_cast<int>(std::min(lines, kPasteLimit));
    for (int attempt = 0; attempt < 1000 && pastes(sim) < typed; ++attempt) std::this_thread::sleep_for(1ms);
    monitor.writeAndSettle("paste\npaste\n");
    EXPECT_EQ(monitor.finish(), 0) << lines;
    EXPECT_EQ(sim.pastes, typed + 2) << lines;
  }
}

TEST(Monitor, KeyEventsGoOnBetweenPastes) {
  SimPlatform sim;
  Monitor monitor(sim);
  LoopGate gate(sim);
  monitor.writeAndSettle("paste\npaste\npaste\npaste\n");
  sim.queueKey(Key::escape);
  sim.queueKey(Key::other);
  gate.open();
  EXPECT_EQ(monitor.finish(), 0);
  EXPECT_EQ(monitor.lines(), (std::vector<std::string>{"esc", "other"}));
  // The keys waited for one paste, not for all four.
  EXPECT_EQ(monitor.pastesAtLines(), (std::vector<int>{1, 1}));
  EXPECT_EQ(sim.pastes, 4);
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
  EXPECT_EQ(sim.pastes, 3);
}

TEST(Monitor, EndsAtOnceWhenInputIsAlreadyClosed) {
  SimPlatform sim;
  Monitor monitor(sim);
  monitor.closeInput();
  EXPECT_EQ(sim.waitForEnd(10s), 0);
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
