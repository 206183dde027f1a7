// `zem-recorder clicks` on a private desktop: a GTK window on an X server
// with the accessibility bus, clicked through XTEST (xdotool).
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "test_support/desktop_session.h"
#include "test_support/process.h"

using namespace zem::test;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int centerX() const { return x + width / 2; }
  int centerY() const { return y + height / 2; }
};

// The test window, and where its widgets are on the screen.
class TestWindow {
 public:
  explicit TestWindow(const Environment& env) : process_({GTK_TEST_WINDOW}, options(env)) {
    while (std::optional<std::string> line = process_.readLine(30s)) {
      std::istringstream words(*line);
      std::string kind, name;
      words >> kind;
      if (kind == "ready") return;
      if (kind == "window") words >> id;
      if (kind == "widget") {
        Box box;
        words >> name >> box.x >> box.y >> box.width >> box.height;
        widgets[name] = box;
      }
    }
    ADD_FAILURE() << "the test window did not start: " << process_.err();
  }
  pid_t pid() const { return process_.pid(); }
  void signal(int number) { process_.signal(number); }

  std::string id;
  std::map<std::string, Box> widgets;

 private:
  static Process::Options options(const Environment& env) {
    Process::Options options;
    options.env = env;
    options.pipeStdin = false;
    return options;
  }
  Process process_;
};

class ClicksOnADesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new DesktopSession();
    window_ = new TestWindow(session_->env());
  }
  static void TearDownTestSuite() {
    delete window_;
    delete session_;
  }

  // Starts the monitor and waits until clicks reach it.
  std::unique_ptr<Process> startClicks() {
    Process::Options options;
    options.env = session_->env();
    auto clicks = std::make_unique<Process>(std::vector<std::string>{ZEM_RECORDER, "clicks"}, options);
    EXPECT_EQ(json::parse(clicks->readLine(20s).value_or("null")), (json{{"ready", true}, {"ax", true}}));
    // The ready line comes before the monitor is installed: click until a
    // line comes, then line up on a right click far from the others.
    for (int attempt = 0; attempt < 50; ++attempt) {
      click(1200, 780, "1");
      if (clicks->readLine(300ms)) break;
    }
    click(1210, 790, "3");
    for (int line = 0; line < 100; ++line) {
      auto next = clicks->readLine(10s);
      if (!next || json::parse(*next).value("right", false)) break;
    }
    return clicks;
  }

  static void click(int x, int y, const std::string& button, const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click"};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(button);
    Result r = run(argv, session_->env());
    ASSERT_EQ(r.status, 0) << r.err;
  }

  static json next(Process& clicks) {
    std::optional<std::string> line = clicks.readLine(15s);
    if (!line) return nullptr;
    EXPECT_EQ(line->find("hunter2"), std::string::npos) << *line;
    return json::parse(*line);
  }

  static DesktopSession* session_;
  static TestWindow* window_;
};

DesktopSession* ClicksOnADesktop::session_ = nullptr;
TestWindow* ClicksOnADesktop::window_ = nullptr;

std::vector<std::string> keys(const json& event) {
  std::vector<std::string> names;
  for (const auto& [key, value] : event.items()) names.push_back(key);
  return names;  // a JSON object's keys come sorted
}

}  // namespace

TEST_F(ClicksOnADesktop, DescribesWhatWasClicked) {
  auto clicks = startClicks();
  struct Case {
    const char* widget;
    const char* role;
    const char* label;
  };
  const Case cases[] = {
      {"signin", "push button", "Sign in"},
      {"bare", "push button", "Account"},  // no name of its own: its titled group's
      {"password", "password text", "password field"},
      {"label", "label", "Welcome back"},
      {"link", "push button", "Docs"},
  };
  for (const Case& c : cases) {
    const Box& box = window_->widgets.at(c.widget);
    click(box.centerX(), box.centerY(), "1");
    json event = next(*clicks);
    ASSERT_TRUE(event.is_object()) << c.widget;
    EXPECT_EQ(event["role"], c.role) << c.widget;
    EXPECT_EQ(event["label"], c.label) << c.widget;
    EXPECT_EQ(event["window"], "Zembra Test Frame") << c.widget;
    EXPECT_EQ(event["app"], "zembra-test-window") << c.widget;
    EXPECT_EQ(event["gx"], box.centerX()) << c.widget;
    EXPECT_EQ(event["gy"], box.centerY()) << c.widget;
    EXPECT_DOUBLE_EQ(event["x"].get<double>(), box.centerX() / 1280.0) << c.widget;
    EXPECT_DOUBLE_EQ(event["y"].get<double>(), box.centerY() / 800.0) << c.widget;
    EXPECT_EQ(event["count"], 1) << c.widget;
    EXPECT_EQ(event["right"], false) << c.widget;
  }
  // Lines from the host change nothing; the end of its input ends the monitor.
  clicks->write("stop\n");
  clicks->closeStdin();
  EXPECT_EQ(clicks->wait(), 0);
  EXPECT_EQ(clicks->err(), "");
}

TEST_F(ClicksOnADesktop, CountsDoubleClicksAndTellsTheButtons) {
  auto clicks = startClicks();
  const Box& box = window_->widgets.at("signin");
  click(box.centerX(), box.centerY(), "1", {"--repeat", "2", "--delay", "80"});
  EXPECT_EQ(next(*clicks)["count"], 1);
  EXPECT_EQ(next(*clicks)["count"], 2);
  click(box.centerX(), box.centerY(), "2");  // middle: no line
  click(box.centerX() + 30, box.centerY(), "3");
  json right = next(*clicks);
  EXPECT_EQ(right["right"], true);
  EXPECT_EQ(right["count"], 1);
  EXPECT_EQ(right["label"], "Sign in");
  clicks->closeStdin();
  EXPECT_EQ(clicks->wait(), 0);
}

TEST_F(ClicksOnADesktop, DoesNotDescribeTheHostsOwnWindows) {
  auto clicks = startClicks();
  // A window of the monitor's parent process (this test), over the others.
  TestWindow host(session_->env());
  Result set = run({"xprop", "-id", host.id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                    std::to_string(getpid())},
                   session_->env());
  ASSERT_EQ(set.status, 0) << set.err;
  const Box& box = host.widgets.at("signin");
  click(box.centerX(), box.centerY(), "1");
  json event = next(*clicks);
  EXPECT_EQ(keys(event), (std::vector<std::string>{"app", "count", "gx", "gy", "right", "x", "y"}));
  // Not an application on the accessibility bus: its window's class.
  EXPECT_EQ(event["app"], "Zembra-test-window");
  clicks->closeStdin();
  EXPECT_EQ(clicks->wait(), 0);
}

TEST_F(ClicksOnADesktop, AnApplicationThatNeverAnswersCostsOnlyItsDescription) {
  auto clicks = startClicks();
  TestWindow frozen(session_->env());
  frozen.signal(SIGSTOP);
  const Box& box = frozen.widgets.at("label");
  click(box.centerX(), box.centerY(), "1");
  click(box.centerX(), box.centerY() + 2, "3");
  json first = next(*clicks), second = next(*clicks);
  EXPECT_EQ(first["right"], false);
  EXPECT_EQ(second["right"], true);
  EXPECT_FALSE(first.contains("label"));
  frozen.signal(SIGCONT);
  // Once it answers again, so does its description.
  click(box.centerX(), box.centerY(), "1");
  EXPECT_EQ(next(*clicks)["label"], "Welcome back");
  clicks->closeStdin();
  EXPECT_EQ(clicks->wait(), 0);
}

TEST(ClicksWithoutItsDesktop, OutlivesTheXServerAndEndsWithItsInput) {
  DesktopSession session;
  Process::Options options;
  options.env = session.env();
  Process clicks({ZEM_RECORDER, "clicks"}, options);
  EXPECT_EQ(json::parse(clicks.readLine(20s).value_or("null"))["ready"], true);
  std::this_thread::sleep_for(300ms);
  session.stopX();
  std::this_thread::sleep_for(1s);
  clicks.closeStdin();
  EXPECT_EQ(clicks.wait(), 0);
  EXPECT_EQ(clicks.err(), "");
  // A monitor spinning on the dead connection would have used the second.
  EXPECT_LT(clicks.usage().userSeconds + clicks.usage().systemSeconds, 0.5);
}
