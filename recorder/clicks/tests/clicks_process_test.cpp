// `zem-recorder clicks` on a private desktop: GTK and Qt windows on an X
// server with the accessibility bus, clicked through XTEST (xdotool); a
// desktop without that bus, one that loses it, one with a window manager.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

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

// A test window (the GTK one unless told), and where its widgets are on
// the screen.
class TestWindow {
 public:
  explicit TestWindow(const Environment& env, std::vector<std::string> argv = {GTK_TEST_WINDOW})
      : process_(argv, options(env)) {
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
  // Gets the input focus, as the frontmost window.
  void focus(const Environment& env) {
    Result r = run({"xdotool", "windowfocus", "--sync", id}, env);
    ASSERT_EQ(r.status, 0) << r.err;
  }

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

// Moves the pointer and clicks there through XTEST.
void click(const Environment& env, int x, int y, const std::string& button, const std::vector<std::string>& more = {}) {
  std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click"};
  argv.insert(argv.end(), more.begin(), more.end());
  argv.push_back(button);
  Result r = run(argv, env);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Runs xdotool with these commands (chained as it chains them).
void xdotool(const Environment& env, std::vector<std::string> commands) {
  commands.insert(commands.begin(), "xdotool");
  Result r = run(commands, env);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Starts the monitor and waits until clicks reach it.
std::unique_ptr<Process> startClicks(const Environment& env, bool trusted = true) {
  Process::Options options;
  options.env = env;
  auto clicks = std::make_unique<Process>(std::vector<std::string>{ZEM_RECORDER, "clicks"}, options);
  EXPECT_EQ(json::parse(clicks->readLine(20s).value_or("null")), (json{{"ready", true}, {"ax", trusted}}));
  // The ready line comes before the monitor is installed: click until a
  // line comes, then line up on a right click far from the others.
  for (int attempt = 0; attempt < 50; ++attempt) {
    click(env, 1200, 780, "1");
    if (clicks->readLine(300ms)) break;
  }
  click(env, 1210, 790, "3");
  for (int line = 0; line < 100; ++line) {
    auto next = clicks->readLine(10s);
    if (!next || json::parse(*next).value("right", false)) break;
  }
  return clicks;
}

json next(Process& clicks) {
  std::optional<std::string> line = clicks.readLine(15s);
  if (!line) return nullptr;
  EXPECT_EQ(line->find("hunter2"), std::string::npos) << *line;
  return json::parse(*line);
}

// Presses the left button on the middle of `box` and gives the monitor's
// line for it, releasing the button after: pressed, not clicked, since a
// release on a menu item chooses it and closes the menu at once.
json pressAndHold(const Environment& env, Process& clicks, const Box& box) {
  xdotool(env, {"mousemove", std::to_string(box.centerX()), std::to_string(box.centerY()), "mousedown", "1"});
  json event = next(clicks);
  xdotool(env, {"mouseup", "1"});
  return event;
}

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

  std::unique_ptr<Process> startClicks() { return ::startClicks(session_->env()); }
  static void click(int x, int y, const std::string& button, const std::vector<std::string>& more = {}) {
    ::click(session_->env(), x, y, button, more);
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

const std::vector<std::string> kSevenKeys{"app", "count", "gx", "gy", "right", "x", "y"};

// A window of this process, the monitor's host, that no window manager
// manages, as a context menu is: override-redirect, owned through
// _NET_WM_PID, of the class "Zembra-host".
class HostMenu {
 public:
  HostMenu(const Environment& env, const Box& box) {
    connection_ = xcb_connect(env.at("DISPLAY").c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_window_t window = xcb_generate_id(connection_);
    std::uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(box.x), std::int16_t(box.y),
                      std::uint16_t(box.width), std::uint16_t(box.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    const char* name = "_NET_WM_PID";
    auto* atom = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, 11, name), nullptr);
    std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    if (atom)
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(atom);
    const char kClass[] = "zembra-host\0Zembra-host";
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof kClass, kClass);
    xcb_map_window(connection_, window);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~HostMenu() { xcb_disconnect(connection_); }
  HostMenu(const HostMenu&) = delete;
  HostMenu& operator=(const HostMenu&) = delete;

 private:
  xcb_connection_t* connection_ = nullptr;
};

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
  Result set =
      run({"xprop", "-id", host.id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", std::to_string(getpid())},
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

TEST_F(ClicksOnADesktop, CountsEachPressByItsOwnTimeAndPlaceBehindASlowDescription) {
  auto clicks = startClicks();
  // Beside the suite's window, then frozen: each description of a click on
  // it waits out the calls' time-out, and the presses after it wait.
  TestWindow frozen(session_->env(), {GTK_TEST_WINDOW, "0", "right"});
  frozen.signal(SIGSTOP);
  const Box& box = frozen.widgets.at("label");

  // A double click on it: the second press comes long before the first is
  // described.
  click(box.centerX(), box.centerY(), "1", {"--repeat", "2", "--delay", "80"});
  EXPECT_EQ(next(*clicks)["count"], 1);
  EXPECT_EQ(next(*clicks)["count"], 2);

  // Two clicks on the bare screen, apart in place, while a click on it is
  // described: each where it was, neither the second of a double click.
  xdotool(session_->env(),
          {"mousemove", std::to_string(box.centerX()), std::to_string(box.centerY()), "click", "1", "sleep", "0.15",
           "mousemove", "40", "700", "click", "1", "sleep", "0.15", "mousemove", "300", "700", "click", "1"});
  EXPECT_EQ(next(*clicks)["gx"], box.centerX());
  json first = next(*clicks), second = next(*clicks);
  EXPECT_EQ(first["gx"], 40);
  EXPECT_EQ(first["count"], 1);
  EXPECT_EQ(second["gx"], 300);
  EXPECT_EQ(second["count"], 1);
  frozen.signal(SIGCONT);
  clicks->closeStdin();
  EXPECT_EQ(clicks->wait(), 0);
}

TEST_F(ClicksOnADesktop, DescribesTheDialogOverItsApplicationsWindowAndItsPopupMenu) {
  auto clicks = startClicks();
  {
    // The dialog's button lies over its main window's "Sign in".
    TestWindow application(session_->env(), {GTK_TEST_WINDOW, "0", "dialog"});
    const Box& box = application.widgets.at("confirm");
    click(box.centerX(), box.centerY(), "1");
    json event = next(*clicks);
    EXPECT_EQ(event["role"], "push button");
    EXPECT_EQ(event["label"], "Confirm");
    EXPECT_EQ(event["window"], "Zembra Test Dialog");
  }
  {
    // A popup menu over its application's window.
    TestWindow application(session_->env(), {GTK_TEST_WINDOW, "0", "menu"});
    json event = pressAndHold(session_->env(), *clicks, application.widgets.at("open"));
    EXPECT_EQ(event["role"], "menu item");
    EXPECT_EQ(event["label"], "Open");
    EXPECT_EQ(event["app"], "zembra-test-window");
  }
  clicks->closeStdin();
  EXPECT_EQ(clicks->wait(), 0);
}

TEST_F(ClicksOnADesktop, NamesAPlainWidgetsWindowByItsTitle) {
  // As a desktop's accessibility launcher publishes it: Qt finds the bus
  // there at once (through the session bus it would register too late).
  Result address = run({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                        "--method", "org.a11y.Bus.GetAddress"},
                       session_->env());
  ASSERT_EQ(address.status, 0) << address.err;
  std::string bus = address.out.substr(address.out.find('\'') + 1);
  bus = bus.substr(0, bus.find('\''));
  Result published = run({"xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", bus}, session_->env());
  ASSERT_EQ(published.status, 0) << published.err;
  Environment qt = session_->env();
  qt["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  qt["QT_QPA_PLATFORM"] = "xcb";

  auto clicks = startClicks();
  {
    // A titled QWidget: a "filler" named with its title.
    TestWindow widget(qt, {"/usr/bin/python3", QT_TEST_WINDOW, "Zembra Qt Widget"});
    const Box& box = widget.widgets.at("press");
    click(box.centerX(), box.centerY(), "1");
    json event = next(*clicks);
    EXPECT_EQ(event["role"], "push button");
    EXPECT_EQ(event["label"], "Press");
    EXPECT_EQ(event["window"], "Zembra Qt Widget");
  }
  {
    // One whose accessible has no name: the X window's own title.
    TestWindow widget(qt, {"/usr/bin/python3", QT_TEST_WINDOW});
    xdotool(session_->env(), {"set_window", "--name", "Zembra X Title", widget.id});
    const Box& box = widget.widgets.at("press");
    click(box.centerX(), box.centerY(), "1");
    json event = next(*clicks);
    EXPECT_EQ(event["label"], "Press");
    EXPECT_EQ(event["window"], "Zembra X Title");
  }
  clicks->closeStdin();
  EXPECT_EQ(clicks->wait(), 0);
}

// Clicks on `widgets` with no accessibility to ask: each still gives its
// seven keys and the frontmost window's class, and the monitor then ends
// with its input, as usual.
void expectClicksWithoutDescriptions(DesktopSession& session, TestWindow& window, Process& clicks,
                                     std::initializer_list<const char*> widgets) {
  for (const char* widget : widgets) {
    const Box& box = window.widgets.at(widget);
    click(session.env(), box.centerX(), box.centerY(), "1");
    json event = next(clicks);
    EXPECT_EQ(keys(event), kSevenKeys) << widget;
    EXPECT_EQ(event["app"], "Zembra-test-window") << widget;
  }
  clicks.closeStdin();
  EXPECT_EQ(clicks.wait(), 0);
  EXPECT_EQ(clicks.err(), "");
}

TEST(ClicksWithoutAccessibility, EveryClickHasItsSevenKeysAndNothingEndsTheMonitor) {
  // Neither AT_SPI_BUS on the root window nor org.a11y.Bus on the session.
  DesktopSession session({.accessibility = false});
  TestWindow window(session.env());
  window.focus(session.env());
  auto clicks = startClicks(session.env(), false);
  expectClicksWithoutDescriptions(session, window, *clicks, {"signin", "password", "label"});
}

TEST(ClicksWhenABusGoesAway, EveryClickKeepsItsSevenKeysAndNothingEndsTheMonitor) {
  for (bool sessionBus : {false, true}) {
    SCOPED_TRACE(sessionBus ? "the session bus" : "the accessibility bus");
    DesktopSession session;
    TestWindow window(session.env());
    window.focus(session.env());
    auto clicks = startClicks(session.env());
    const Box& box = window.widgets.at("signin");
    click(session.env(), box.centerX(), box.centerY(), "1");
    EXPECT_EQ(next(*clicks)["label"], "Sign in");
    if (sessionBus) {
      session.stopSessionBus();
    } else {
      session.stopAccessibility();
    }
    std::this_thread::sleep_for(500ms);
    expectClicksWithoutDescriptions(session, window, *clicks, {"signin", "label"});
  }
}

TEST(ClicksUnderAWindowManager, AWindowOnTopOwnsItsClicksWhateverManagesIt) {
  DesktopSession session({.windowManager = true});
  TestWindow window(session.env());
  auto clicks = startClicks(session.env());

  // A managed window, in the window manager's frame.
  const Box& label = window.widgets.at("label");
  click(session.env(), label.centerX(), label.centerY(), "1");
  json described = next(*clicks);
  EXPECT_EQ(described["label"], "Welcome back");
  EXPECT_EQ(described["window"], "Zembra Test Frame");
  EXPECT_EQ(described["app"], "zembra-test-window");

  // The host's context menu over it: the host's, so described no further.
  const Box& signin = window.widgets.at("signin");
  HostMenu menu(session.env(), {signin.x - 10, signin.y - 10, signin.width + 20, signin.height + 20});
  click(session.env(), signin.centerX(), signin.centerY(), "1");
  json event = next(*clicks);
  EXPECT_EQ(keys(event), kSevenKeys);
  EXPECT_EQ(event["app"], "Zembra-host");

  // Another application's popup menu, which no window manager manages
  // either.
  TestWindow other(session.env(), {GTK_TEST_WINDOW, "0", "menu"});
  json item = pressAndHold(session.env(), *clicks, other.widgets.at("open"));
  EXPECT_EQ(item["role"], "menu item");
  EXPECT_EQ(item["label"], "Open");
  clicks->closeStdin();
  EXPECT_EQ(clicks->wait(), 0);
}

TEST(ClicksOnAContextMenu, DescribesItsItemNotTheWidgetItLiesOver) {
  for (bool windowManager : {false, true}) {
    SCOPED_TRACE(windowManager ? "under Openbox" : "with no window manager");
    DesktopSession session({.windowManager = windowManager});
    auto clicks = startClicks(session.env());
    // A menu attached to the frame's "Sign in" button, popped up over it.
    TestWindow application(session.env(), {GTK_TEST_WINDOW, "0", "context"});
    const Box& item = application.widgets.at("archive");
    const Box& under = application.widgets.at("signin");
    ASSERT_TRUE(under.x <= item.centerX() && item.centerX() < under.x + under.width && under.y <= item.centerY() &&
                item.centerY() < under.y + under.height)
        << "item at " << item.x << "," << item.y << ", button at " << under.x << "," << under.y;
    json event = pressAndHold(session.env(), *clicks, item);
    EXPECT_EQ(event["role"], "menu item");
    EXPECT_EQ(event["label"], "Archive thread");
    EXPECT_EQ(event["app"], "zembra-test-window");
    clicks->closeStdin();
    EXPECT_EQ(clicks->wait(), 0);
  }
}
