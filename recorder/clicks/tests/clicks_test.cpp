// The click monitor's logic against the simulated platform: geometry, the
// click count, the host-window rule, the label rules, accessibility being
// off, the application name, and the command's lines and end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "clicks.h"
#include "sim/sim_clicks.h"

using namespace zem::clicks;
using nlohmann::json;
using sim::SimClickPlatform;
using namespace std::chrono_literals;

namespace {

const Rect kPrimary{0, 0, 1440, 900};

std::vector<std::string> keys(const json& event) {
  std::vector<std::string> names;
  for (const auto& [key, value] : event.items()) names.push_back(key);
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string> kSevenKeys{"app", "count", "gx", "gy", "right", "x", "y"};

// One press handled on its own.
std::optional<json> clickOnce(SimClickPlatform& sim, Press press = {}) {
  ClickCounter counter;
  return clickEvent(sim, press, counter);
}

StackedWindow window(Rect bounds, std::optional<std::int32_t> pid, std::optional<double> opacity = std::nullopt) {
  return {bounds, pid, opacity, false};
}

// Runs the command on `sim` with `input` as its standard input, gathering
// its lines, until that input ends.
class Command {
 public:
  explicit Command(SimClickPlatform& sim) : sim_(sim) {
    EXPECT_EQ(::pipe(input_), 0);
    thread_ = std::thread([this] {
      clicks(
          sim_,
          [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(json::parse(line));
          },
          input_[0]);
    });
  }
  ~Command() { ::close(input_[0]); }
  int input() const { return input_[1]; }
  // Ends its input; its status.
  std::optional<int> end() {
    ::close(input_[1]);
    std::optional<int> status = sim_.waitForEnd(10s);
    thread_.join();
    return status;
  }
  std::vector<json> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  SimClickPlatform& sim_;
  int input_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<json> lines_;
};

}  // namespace

TEST(ClickEvent, PlacesTheClickOnItsScreen) {
  struct Case {
    const char* name;
    Point at;
    std::optional<json> where;  // x, y, gx, gy; nothing: no line
  };
  // Beside the primary screen, its top 180 pixels above the primary's.
  const Rect second{1440, -180, 1920, 1080};
  const Case cases[] = {
      {"middle of the primary screen", {720, 450}, json{0.5, 0.5, 720, 450}},
      {"top edge of the second screen, above the primary's", {1440, -180}, json{0, 0, 1440, -180}},
      {"top-left corner of the primary screen", {0, 0}, json{0, 0, 0, 0}},
      {"bottom edge belongs to neither", {1440, 900}, std::nullopt},
      {"right edge of the second screen", {3360, 400}, std::nullopt},
      {"on no screen", {-5, 10}, std::nullopt},
  };
  for (const Case& c : cases) {
    SimClickPlatform sim;
    sim.screenList = {kPrimary, second};
    sim.accessibility = false;
    auto event = clickOnce(sim, {Button::left, 0, c.at});
    ASSERT_EQ(event.has_value(), c.where.has_value()) << c.name;
    if (!event) continue;
    EXPECT_EQ(json({(*event)["x"], (*event)["y"], (*event)["gx"], (*event)["gy"]}), *c.where) << c.name;
  }
}

TEST(ClickCount, CountsPressesOfOneButtonCloseInTimeAndPlace) {
  struct Expected {
    Press press;
    std::int64_t count;
  };
  struct Case {
    const char* name;
    std::vector<Expected> presses;
  };
  const Button L = Button::left, R = Button::right;
  const Point p{10, 10};
  const Case cases[] = {
      {"a double, then a triple click", {{{L, 1000, p}, 1}, {{L, 1300, p}, 2}, {{L, 1650, {12, 12}}, 3}}},
      {"the limit's own time still counts", {{{L, 0, p}, 1}, {{L, 400, p}, 2}}},
      {"a millisecond more does not", {{{L, 0, p}, 1}, {{L, 401, p}, 1}}},
      {"measured from the press before, not the first",
       {{{L, 0, p}, 1}, {{L, 300, p}, 2}, {{L, 600, p}, 3}, {{L, 900, p}, 4}}},
      {"the limit's own distance still counts", {{{L, 0, p}, 1}, {{L, 100, {10, 14}}, 2}}},
      {"farther does not", {{{L, 0, p}, 1}, {{L, 100, {13, 13}}, 1}}},
      {"another button starts again", {{{L, 0, p}, 1}, {{R, 100, p}, 1}, {{R, 200, p}, 2}, {{L, 250, p}, 1}}},
      {"across the clock's wrap", {{{L, 0xffffff00u, p}, 1}, {{L, 0x40, p}, 2}}},
      {"a clock that went back", {{{L, 1000, p}, 1}, {{L, 900, p}, 1}}},
      {"the first press at time 0", {{{L, 0, {0, 0}}, 1}}},
  };
  for (const Case& c : cases) {
    ClickCounter counter;
    for (const Expected& e : c.presses)
      EXPECT_EQ(countClick(counter, e.press, {400, 4}), e.count) << c.name << ", press at " << e.press.time;
  }
}

TEST(Clicks, CountsAndPlacesEachPressByItsOwnTimeAndPlaceHoweverLateItIsHandled) {
  SimClickPlatform sim;
  sim.screenList = {kPrimary};
  sim.limits = {100, 4};
  sim.elementAtDelay = 120ms;  // every description is slower than a double click
  sim.found = sim.add(Role::button, {{Text::name, "Save"}});
  Command command(sim);
  struct Expected {
    Press press;
    std::int64_t count;
  };
  const Expected presses[] = {
      {{Button::left, 1000, {100, 100}}, 1}, {{Button::left, 1080, {100, 100}}, 2},  // a double click
      {{Button::left, 1130, {300, 300}}, 1},                                         // soon after, but elsewhere
      {{Button::left, 1300, {300, 300}}, 1},                                         // too late
      {{Button::left, 1350, {301, 299}}, 2},
  };
  // All come in while the first is still being described.
  for (const Expected& e : presses) sim.queuePress(e.press);
  sim.settle();
  EXPECT_EQ(command.end(), 0);
  std::vector<json> lines = command.lines();
  ASSERT_EQ(lines.size(), 1 + std::size(presses));
  for (std::size_t i = 0; i < std::size(presses); ++i) {
    const json& line = lines[i + 1];
    EXPECT_EQ(line["count"], presses[i].count) << i;
    EXPECT_EQ(line["gx"], presses[i].press.at.x) << i;
    EXPECT_EQ(line["gy"], presses[i].press.at.y) << i;
    EXPECT_EQ(line["label"], "Save") << i;
  }
}

TEST(ClickEvent, WithoutAccessibilityGivesPositionButtonAndTheFrontApplication) {
  SimClickPlatform sim;
  sim.screenList = {kPrimary};
  sim.accessibility = false;
  sim.frontName = "Files";
  sim.found = sim.add(Role::button, {{Text::name, "Save"}});
  ClickCounter counter;
  ASSERT_TRUE(clickEvent(sim, {Button::right, 1000, {100, 100}}, counter));
  auto event = clickEvent(sim, {Button::right, 1200, {100, 100}}, counter);
  ASSERT_TRUE(event);
  EXPECT_EQ(keys(*event), kSevenKeys);
  EXPECT_EQ((*event)["count"], 2);
  EXPECT_EQ((*event)["right"], true);
  EXPECT_EQ((*event)["app"], "Files");
  EXPECT_FALSE(sim.askedAt);
}

TEST(ClickEvent, DescribesNothingOnTheHostsOwnWindows) {
  SimClickPlatform sim;
  sim.screenList = {kPrimary};
  sim.host = 777;
  sim.applicationNames = {{777, "Zembra"}, {42, "Notes"}};
  sim.found = sim.add(Role::button, {{Text::name, "Save"}});
  sim.windows = {window({0, 0, 50, 50}, 42), window({90, 90, 20, 20}, 777), window({0, 0, 1440, 900}, 42)};
  auto event = clickOnce(sim, {Button::left, 0, {100, 100}});
  ASSERT_TRUE(event);
  EXPECT_EQ(keys(*event), kSevenKeys);
  EXPECT_EQ((*event)["app"], "Zembra");
  EXPECT_FALSE(sim.askedAt);
  EXPECT_TRUE(sim.textReads.empty());
}

TEST(WindowOwner, TakesTheFrontmostWindowThatCounts) {
  struct Case {
    const char* name;
    std::vector<StackedWindow> windows;
    std::int32_t owner;
  };
  const Case cases[] = {
      {"front to back", {window({0, 0, 10, 10}, 1), window({0, 0, 200, 200}, 2), window({0, 0, 200, 200}, 3)}, 2},
      {"a transparent window never counts", {window({0, 0, 200, 200}, 2, 0.0), window({0, 0, 200, 200}, 3)}, 3},
      {"a faint one does", {window({0, 0, 200, 200}, 2, 0.01), window({0, 0, 200, 200}, 3)}, 2},
      {"right and bottom edges are outside", {window({0, 0, 100, 200}, 2), window({0, 0, 200, 100}, 4)}, 0},
      {"left and top edges are inside", {window({100, 100, 5, 5}, 5)}, 5},
      {"one naming no process is skipped", {window({0, 0, 500, 500}, std::nullopt), window({0, 0, 200, 200}, 3)}, 3},
      {"no window at all", {}, 0},
  };
  for (const Case& c : cases) {
    SimClickPlatform sim;
    sim.windows = c.windows;
    EXPECT_EQ(windowOwner(sim, {100, 100}), c.owner) << c.name;
  }
}

TEST(ClickEvent, LabelsTheClickedElementByTheRules) {
  struct Case {
    const char* name;
    // Builds the tree and returns the clicked element.
    std::function<Element(SimClickPlatform&)> tree;
    json expected;  // role, and label when there is one
  };
  const std::string longTitle = "  " + std::string(300, 'a') + "\n";
  const Case cases[] = {
      {"a password field with a title",
       [](SimClickPlatform& s) {
         return s.add(Role::passwordText, {{Text::roleName, "password text"},
                                           {Text::name, "Password"},
                                           {Text::placeholder, "hunter2"},
                                           {Text::value, "hunter2"}});
       },
       {{"role", "password text"}, {"label", "password field"}}},
      {"a button in a titled group",
       [](SimClickPlatform& s) {
         Element group = s.add(Role::group, {{Text::name, "Toolbar"}});
         return s.add(Role::button, {{Text::roleName, "push button"}}, group);
       },
       {{"role", "push button"}, {"label", "Toolbar"}}},
      {"a label three levels up is too far",
       [](SimClickPlatform& s) {
         Element far = s.add(Role::group, {{Text::name, "Far"}});
         Element grandparent = s.add(Role::group, {}, s.add(Role::group, {}, far));
         return s.add(Role::button, {}, s.add(Role::group, {}, grandparent));
       },
       {{"role", "AXButton"}}},
      {"the first text present, blank ones skipped",
       [](SimClickPlatform& s) {
         return s.add(Role::button, {{Text::name, " \n\t"}, {Text::description, "Close"}, {Text::help, "Closes"}});
       },
       {{"role", "AXButton"}, {"label", "Close"}}},
      {"help as the last resort",
       [](SimClickPlatform& s) {
         return s.add(Role::image, {{Text::help, " Logo "}});
       },
       {{"role", "AXImage"}, {"label", "Logo"}}},
      {"a static text's value",
       [](SimClickPlatform& s) {
         return s.add(Role::staticText, {{Text::value, " Hello\n"}}, s.add(Role::group));
       },
       {{"role", "AXStaticText"}, {"label", "Hello"}}},
      {"a link's value",
       [](SimClickPlatform& s) {
         return s.add(Role::link, {{Text::value, "Docs"}});
       },
       {{"role", "AXLink"}, {"label", "Docs"}}},
      {"a menu item's value",
       [](SimClickPlatform& s) {
         return s.add(Role::menuItem, {{Text::value, "Open"}});
       },
       {{"role", "AXMenuItem"}, {"label", "Open"}}},
      {"a text field's value is never a label",
       [](SimClickPlatform& s) {
         return s.add(Role::textField, {{Text::value, "typed"}});
       },
       {{"role", "AXTextField"}}},
      {"the walk's label wins over the value",
       [](SimClickPlatform& s) {
         return s.add(Role::staticText, {{Text::value, "Hello"}}, s.add(Role::group, {{Text::name, "Greeting"}}));
       },
       {{"role", "AXStaticText"}, {"label", "Greeting"}}},
      {"texts cut to 120 characters after trimming",
       [&](SimClickPlatform& s) {
         return s.add(Role::button, {{Text::name, longTitle}});
       },
       {{"role", "AXButton"}, {"label", std::string(120, 'a')}}},
      {"no role at all", [](SimClickPlatform& s) { return s.add(std::nullopt); }, {{"role", ""}}},
      {"a role the monitor has no name for",
       [](SimClickPlatform& s) { return s.add(Role::unknown); },
       {{"role", "AXUnknown"}}},
      {"a blank role name gives the role's own",
       [](SimClickPlatform& s) {
         return s.add(Role::checkBox, {{Text::roleName, "  "}});
       },
       {{"role", "AXCheckBox"}}},
      {"a parent cycle ends after three elements",
       [](SimClickPlatform& s) {
         Element e = s.add(Role::button);
         s.node(e).parent = e;
         return e;
       },
       {{"role", "AXButton"}}},
  };
  for (const Case& c : cases) {
    SimClickPlatform sim;
    Element clicked = c.tree(sim);
    json record = json::object();
    std::int32_t pid = 0;
    describeElement(sim, clicked, record, pid);
    EXPECT_EQ(record, c.expected) << c.name;
    EXPECT_EQ(pid, 42) << c.name;
    if (sim.node(clicked).role == Role::passwordText) {
      // Nothing of a password field but its role in words.
      for (const auto& [node, text] : sim.textReads)
        EXPECT_TRUE(node != &sim.node(clicked) || text == Text::roleName) << int(text);
    }
  }
}

TEST(ClickEvent, NamesTheWindowAndTheElementsApplication) {
  SimClickPlatform sim;
  sim.screenList = {kPrimary};
  sim.frontName = "Files";
  sim.applicationNames = {{42, "Notes"}};
  sim.found = sim.add(Role::button, {{Text::name, "Save"}});
  sim.node(sim.found).windowTitle = " Draft — Notes ";
  const Press press{Button::left, 0, {300, 300}};
  auto event = clickOnce(sim, press);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["window"], "Draft — Notes");
  EXPECT_EQ((*event)["app"], "Notes");
  EXPECT_EQ((*event)["label"], "Save");
  ASSERT_TRUE(sim.askedAt);
  EXPECT_EQ(sim.askedAt->x, 300);
  EXPECT_EQ(sim.askedAt->y, 300);

  // A blank title gives no "window"; a process without a name gives no
  // "app"; an element without a process gives the front application's.
  sim.node(sim.found).windowTitle = " \n";
  sim.node(sim.found).pid = 43;
  event = clickOnce(sim, press);
  EXPECT_FALSE(event->contains("window"));
  EXPECT_FALSE(event->contains("app"));
  sim.node(sim.found).pid.reset();
  EXPECT_EQ((*clickOnce(sim, press))["app"], "Files");
  // Nothing found under the pointer: the front application, no role.
  sim.found = nullptr;
  EXPECT_EQ(keys(*clickOnce(sim, press)), kSevenKeys);
}

TEST(Clicks, SaysReadyThenWritesALinePerPressUntilItsInputEnds) {
  for (bool accessibility : {true, false}) {
    SimClickPlatform sim;
    sim.accessibility = accessibility;
    sim.screenList = {kPrimary};
    sim.frontName = "Files";
    Command command(sim);
    sim.press({Button::left, 1, {720, 450}});
    ASSERT_EQ(::write(command.input(), "stop\nquit\n", 10), 10);  // lines from the host change nothing
    sim.press({Button::right, 3, {720, 450}});
    EXPECT_EQ(command.end(), 0);
    std::vector<json> lines = command.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (json{{"ready", true}, {"ax", accessibility}}));
    EXPECT_EQ(lines[1]["right"], false);
    EXPECT_EQ(lines[2]["right"], true);
  }
}
