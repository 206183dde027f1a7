// The click monitor's logic against the simulated platform: geometry, the
// click count, the host-window rule, the label rules, trust, the
// application name, and the command's lines and end.
#include <gtest/gtest.h>
#include <unistd.h>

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

MouseEvent press(unsigned type, std::uint32_t time, std::optional<Point> location = std::nullopt) {
  return {type, time, location};
}

// One press handled on its own.
std::optional<json> clickOnce(SimClickPlatform& sim, MouseEvent event = {}) {
  ClickCounter counter;
  return clickEvent(sim, sim.systemWideElement(), event, counter);
}

json window(double x, double y, double w, double h, json pid, std::optional<double> alpha = std::nullopt) {
  json description = {{"kCGWindowBounds", {{"X", x}, {"Y", y}, {"Width", w}, {"Height", h}}},
                      {"kCGWindowOwnerPID", pid}};
  if (alpha) description["kCGWindowAlpha"] = *alpha;
  return description;
}

}  // namespace

TEST(ClickEvent, PlacesTheClickOnItsScreen) {
  struct Case {
    const char* name;
    Point pointer;
    std::optional<json> where;  // x, y, gx, gy; nothing: no line
  };
  const Rect second{1440, 0, 1920, 1080};
  const Case cases[] = {
      {"middle of the primary screen", {720, 450}, json{0.5, 0.5, 720, 450}},
      {"top edge of the second screen, above the primary's", {1440, 1080}, json{0, 0, 1440, -180}},
      {"top-left corner of the primary screen", {0, 900}, json{0, 0, 0, 0}},
      {"bottom edge belongs to neither", {1440, 0}, std::nullopt},
      {"right edge of the second screen", {3360, 500}, std::nullopt},
      {"on no screen", {-5, 10}, std::nullopt},
  };
  for (const Case& c : cases) {
    SimClickPlatform sim;
    sim.screenList = {kPrimary, second};
    sim.pointer = c.pointer;
    sim.trusted = false;
    auto event = clickOnce(sim);
    ASSERT_EQ(event.has_value(), c.where.has_value()) << c.name;
    if (!event) continue;
    EXPECT_EQ(json({(*event)["x"], (*event)["y"], (*event)["gx"], (*event)["gy"]}), *c.where) << c.name;
  }
}

TEST(ClickCount, CountsPressesOfOneButtonCloseInTimeAndPlace) {
  struct Press {
    unsigned type;
    std::uint32_t time;
    Point at;
    std::int64_t count;  // expected
  };
  struct Case {
    const char* name;
    std::vector<Press> presses;
  };
  const unsigned L = kLeftMouseDown, R = kRightMouseDown;
  const Point p{10, 10};
  const Case cases[] = {
      {"a double, then a triple click", {{L, 1000, p, 1}, {L, 1300, p, 2}, {L, 1650, {12, 12}, 3}}},
      {"the limit's own time still counts", {{L, 0, p, 1}, {L, 400, p, 2}}},
      {"a millisecond more does not", {{L, 0, p, 1}, {L, 401, p, 1}}},
      {"measured from the press before, not the first", {{L, 0, p, 1}, {L, 300, p, 2}, {L, 600, p, 3}, {L, 900, p, 4}}},
      {"the limit's own distance still counts", {{L, 0, p, 1}, {L, 100, {10, 14}, 2}}},
      {"farther does not", {{L, 0, p, 1}, {L, 100, {13, 13}, 1}}},
      {"another button starts again", {{L, 0, p, 1}, {R, 100, p, 1}, {R, 200, p, 2}, {L, 250, p, 1}}},
      {"across the clock's wrap", {{L, 0xffffff00u, p, 1}, {L, 0x40, p, 2}}},
      {"a clock that went back", {{L, 1000, p, 1}, {L, 900, p, 1}}},
      {"the first press at time 0", {{L, 0, {0, 0}, 1}}},
  };
  for (const Case& c : cases) {
    ClickCounter counter;
    for (const Press& press : c.presses)
      EXPECT_EQ(countClick(counter, press.type, press.time, press.at, {400, 4}), press.count)
          << c.name << ", press at " << press.time;
  }
}

TEST(Clicks, CountsAndPlacesEachPressByItsOwnTimeAndPlaceHoweverLateItIsHandled) {
  SimClickPlatform sim;
  sim.screenList = {kPrimary};
  sim.pointer = {1000, 100};  // where the pointer is by the time the presses are handled
  sim.limits = {100, 4};
  sim.elementAtDelay = 120ms;  // every description is slower than a double click
  sim.elementAt = sim.add({{"AXRole", "AXButton"}, {"AXTitle", "Save"}});
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  std::mutex mutex;
  std::vector<json> lines;
  std::thread command([&] {
    clicks(
        sim,
        [&](std::string_view line) {
          std::lock_guard lock(mutex);
          lines.push_back(json::parse(line));
        },
        in[0]);
  });
  struct Press {
    MouseEvent event;
    std::int64_t count;  // expected
  };
  const Press presses[] = {
      {{kLeftMouseDown, 1000, Point{100, 800}}, 1}, {{kLeftMouseDown, 1080, Point{100, 800}}, 2},  // a double click
      {{kLeftMouseDown, 1130, Point{300, 600}}, 1},  // soon after, but elsewhere
      {{kLeftMouseDown, 1300, Point{300, 600}}, 1},  // too late
      {{kLeftMouseDown, 1350, Point{301, 601}}, 2},
  };
  // All come in while the first is still being described.
  for (const Press& press : presses) sim.queuePress(press.event);
  sim.press(press(25, 0));  // not monitored: returns once those before it are handled
  ::close(in[1]);
  EXPECT_EQ(sim.waitForEnd(10s), 0);
  command.join();
  ::close(in[0]);
  ASSERT_EQ(lines.size(), 1 + std::size(presses));
  for (std::size_t i = 0; i < std::size(presses); ++i) {
    const json& line = lines[i + 1];
    EXPECT_EQ(line["count"], presses[i].count) << i;
    EXPECT_EQ(line["gx"], presses[i].event.location->x) << i;
    EXPECT_EQ(line["gy"], 900 - presses[i].event.location->y) << i;
    EXPECT_EQ(line["label"], "Save") << i;
  }
}

TEST(ClickEvent, WithoutTrustGivesPositionButtonAndTheFrontmostApplication) {
  SimClickPlatform sim;
  sim.screenList = {kPrimary};
  sim.pointer = {100, 800};
  sim.trusted = false;
  sim.frontmostName = "Finder";
  sim.elementAt = sim.add({{"AXRole", "AXButton"}, {"AXTitle", "Save"}});
  ClickCounter counter;
  ASSERT_TRUE(clickEvent(sim, sim.systemWideElement(), press(kRightMouseDown, 1000), counter));
  auto event = clickEvent(sim, sim.systemWideElement(), press(kRightMouseDown, 1200), counter);
  ASSERT_TRUE(event);
  EXPECT_EQ(keys(*event), (std::vector<std::string>{"app", "count", "gx", "gy", "right", "x", "y"}));
  EXPECT_EQ((*event)["count"], 2);
  EXPECT_EQ((*event)["right"], true);
  EXPECT_EQ((*event)["app"], "Finder");
  EXPECT_FALSE(sim.askedAt);
}

TEST(ClickEvent, DescribesNothingOnTheHostsOwnWindows) {
  SimClickPlatform sim;
  sim.screenList = {kPrimary};
  sim.pointer = {100, 800};  // top-left (100, 100)
  sim.parent = 777;
  sim.applicationNames = {{777, "Zembra"}, {42, "Notes"}};
  sim.elementAt = sim.add({{"AXRole", "AXButton"}, {"AXTitle", "Save"}});
  sim.windows = json::array({window(0, 0, 50, 50, 42), window(90, 90, 20, 20, 777), window(0, 0, 1440, 900, 42)});
  auto event = clickOnce(sim);
  ASSERT_TRUE(event);
  EXPECT_EQ(keys(*event), (std::vector<std::string>{"app", "count", "gx", "gy", "right", "x", "y"}));
  EXPECT_EQ((*event)["app"], "Zembra");
  EXPECT_FALSE(sim.askedAt);
  EXPECT_TRUE(sim.reads.empty());
}

TEST(WindowOwner, TakesTheFrontmostWindowThatCounts) {
  struct Case {
    const char* name;
    std::optional<json> windows;
    std::int32_t owner;
  };
  const Case cases[] = {
      {"front to back", json::array({window(0, 0, 10, 10, 1), window(0, 0, 200, 200, 2), window(0, 0, 200, 200, 3)}),
       2},
      {"a transparent window never counts", json::array({window(0, 0, 200, 200, 2, 0.0), window(0, 0, 200, 200, 3)}),
       3},
      {"a faint one does", json::array({window(0, 0, 200, 200, 2, 0.01), window(0, 0, 200, 200, 3)}), 2},
      {"right and bottom edges are outside", json::array({window(0, 0, 100, 200, 2), window(0, 0, 200, 100, 4)}), 0},
      {"left and top edges are inside", json::array({window(100, 100, 5, 5, 5)}), 5},
      {"bounds with a text are skipped",
       json::array({json{{"kCGWindowBounds", {{"X", "0"}, {"Width", 500}, {"Height", 500}}}, {"kCGWindowOwnerPID", 2}},
                    window(0, 0, 200, 200, 3)}),
       3},
      {"missing bounds numbers are 0",
       json::array({json{{"kCGWindowBounds", {{"Width", 500}, {"Height", 500}}}, {"kCGWindowOwnerPID", 6}}}), 6},
      {"an owner that is not an integer is skipped",
       json::array({window(0, 0, 200, 200, "2"), window(0, 0, 200, 200, 2.5), window(0, 0, 200, 200, 1LL << 40),
                    window(0, 0, 200, 200, 3)}),
       3},
      {"no owner is skipped",
       json::array({json{{"kCGWindowBounds", {{"Width", 500}, {"Height", 500}}}}, window(0, 0, 200, 200, 3)}), 3},
      {"no window list", std::nullopt, 0},
      {"not a list", json::object(), 0},
      {"not a list of mappings", json::array({window(0, 0, 200, 200, 3), 7}), 0},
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
         return s.add({{"AXRole", "AXSecureTextField"},
                       {"AXRoleDescription", "secure text field"},
                       {"AXTitle", "Password"},
                       {"AXPlaceholderValue", "hunter2"},
                       {"AXValue", "hunter2"}});
       },
       {{"role", "secure text field"}, {"label", "password field"}}},
      {"a button in a titled group",
       [](SimClickPlatform& s) {
         Element group = s.add({{"AXRole", "AXGroup"}, {"AXTitle", "Toolbar"}});
         return s.add({{"AXRole", "AXButton"}, {"AXRoleDescription", "button"}}, group);
       },
       {{"role", "button"}, {"label", "Toolbar"}}},
      {"a label three levels up is too far",
       [](SimClickPlatform& s) {
         Element far = s.add({{"AXTitle", "Far"}});
         Element grandparent = s.add({}, s.add({}, far));
         return s.add({{"AXRole", "AXButton"}}, s.add({}, grandparent));
       },
       {{"role", "AXButton"}}},
      {"the first text present, blank ones skipped",
       [](SimClickPlatform& s) {
         return s.add({{"AXRole", "AXButton"}, {"AXTitle", " \n\t"}, {"AXDescription", "Close"}, {"AXHelp", "Closes"}});
       },
       {{"role", "AXButton"}, {"label", "Close"}}},
      {"help as the last resort",
       [](SimClickPlatform& s) {
         return s.add({{"AXRole", "AXImage"}, {"AXHelp", " Logo "}});
       },
       {{"role", "AXImage"}, {"label", "Logo"}}},
      {"a static text's value",
       [](SimClickPlatform& s) {
         return s.add({{"AXRole", "AXStaticText"}, {"AXValue", " Hello\n"}}, s.add({}));
       },
       {{"role", "AXStaticText"}, {"label", "Hello"}}},
      {"a link's value",
       [](SimClickPlatform& s) {
         return s.add({{"AXRole", "AXLink"}, {"AXValue", "Docs"}});
       },
       {{"role", "AXLink"}, {"label", "Docs"}}},
      {"a menu item's value",
       [](SimClickPlatform& s) {
         return s.add({{"AXRole", "AXMenuItem"}, {"AXValue", "Open"}});
       },
       {{"role", "AXMenuItem"}, {"label", "Open"}}},
      {"a text field's value is never a label",
       [](SimClickPlatform& s) {
         return s.add({{"AXRole", "AXTextField"}, {"AXValue", "typed"}});
       },
       {{"role", "AXTextField"}}},
      {"the walk's label wins over the value",
       [](SimClickPlatform& s) {
         return s.add({{"AXRole", "AXStaticText"}, {"AXValue", "Hello"}}, s.add({{"AXTitle", "Greeting"}}));
       },
       {{"role", "AXStaticText"}, {"label", "Greeting"}}},
      {"texts cut to 120 characters after trimming",
       [&](SimClickPlatform& s) {
         return s.add({{"AXRole", "AXButton"}, {"AXTitle", longTitle}});
       },
       {{"role", "AXButton"}, {"label", std::string(120, 'a')}}},
      {"no role at all", [](SimClickPlatform& s) { return s.add({}); }, {{"role", ""}}},
      {"a blank role description gives the role",
       [](SimClickPlatform& s) {
         return s.add({{"AXRole", "AXButton"}, {"AXRoleDescription", "  "}});
       },
       {{"role", "AXButton"}}},
      {"a parent that is not an element ends the walk",
       [](SimClickPlatform& s) {
         Element e = s.add({{"AXRole", "AXButton"}});
         s.node(e).attributes["AXParent"] = {0, AttributeValue{std::string("Toolbar")}};
         return e;
       },
       {{"role", "AXButton"}}},
      {"a parent cycle ends after three elements",
       [](SimClickPlatform& s) {
         Element e = s.add({{"AXRole", "AXButton"}});
         s.node(e).attributes["AXParent"] = {0, AttributeValue{e}};
         return e;
       },
       {{"role", "AXButton"}}},
      {"a failed read with a value counts as missing",
       [](SimClickPlatform& s) {
         Element e = s.add({{"AXRole", "AXButton"}, {"AXTitle", "Save"}});
         s.node(e).attributes["AXTitle"].result = -25204;
         return e;
       },
       {{"role", "AXButton"}}},
      {"a title that is not a text",
       [](SimClickPlatform& s) {
         Element e = s.add({{"AXRole", "AXButton"}});
         s.node(e).attributes["AXTitle"].value.emplace(std::monostate{});
         return e;
       },
       {{"role", "AXButton"}}},
  };
  for (const Case& c : cases) {
    SimClickPlatform sim;
    sim.screenList = {kPrimary};
    sim.pointer = {10, 10};
    Element clicked = c.tree(sim);
    json record = json::object();
    std::int32_t pid = 0;
    describeElement(sim, clicked, record, pid);
    EXPECT_EQ(record, c.expected) << c.name;
    EXPECT_EQ(pid, 42) << c.name;
    for (const auto& [node, attribute] : sim.reads) {
      if (node != &sim.node(clicked) || attribute != "AXRole") continue;
      if (sim.node(clicked).attributes["AXRole"].value == AttributeValue{std::string(kSecureRole)}) {
        // Nothing of a password field but its role, role description and window.
        for (const auto& [n, a] : sim.reads)
          EXPECT_TRUE(n != node || a == "AXRole" || a == "AXRoleDescription" || a == "AXWindow") << a;
      }
    }
  }
}

TEST(ClickEvent, NamesTheWindowAndTheElementsApplication) {
  SimClickPlatform sim;
  sim.screenList = {kPrimary};
  sim.pointer = {300, 600};
  sim.frontmostName = "Finder";
  sim.applicationNames = {{42, "Notes"}};
  Element window = sim.add({{"AXTitle", " Draft — Notes "}});
  sim.elementAt = sim.add({{"AXRole", "AXButton"}, {"AXTitle", "Save"}});
  sim.node(sim.elementAt).attributes["AXWindow"] = {0, AttributeValue{window}};
  auto event = clickOnce(sim);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["window"], "Draft — Notes");
  EXPECT_EQ((*event)["app"], "Notes");
  EXPECT_EQ((*event)["label"], "Save");
  ASSERT_TRUE(sim.askedAt);
  EXPECT_EQ(sim.askedAt->x, 300);
  EXPECT_EQ(sim.askedAt->y, 300);

  // A process without a name gives no "app"; an element without a process
  // gives the frontmost application's.
  sim.node(sim.elementAt).pid = 43;
  EXPECT_FALSE(clickOnce(sim)->contains("app"));
  sim.node(sim.elementAt).pid.reset();
  EXPECT_EQ((*clickOnce(sim))["app"], "Finder");
  // Nothing found under the pointer: the frontmost application, no role.
  sim.elementAtResult = -25204;
  auto nothing = clickOnce(sim);
  EXPECT_EQ(keys(*nothing), (std::vector<std::string>{"app", "count", "gx", "gy", "right", "x", "y"}));
}

TEST(Clicks, SaysReadyThenWritesALinePerPressUntilItsInputEnds) {
  for (bool trusted : {true, false}) {
    SimClickPlatform sim;
    sim.trusted = trusted;
    sim.screenList = {kPrimary};
    sim.pointer = {720, 450};
    sim.frontmostName = "Finder";
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    std::mutex mutex;
    std::vector<std::string> lines;
    std::thread command([&] {
      clicks(
          sim,
          [&](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
          },
          in[0]);
    });
    sim.press(press(kLeftMouseDown, 1));
    sim.press(press(25, 2));                            // another button: not monitored
    ASSERT_EQ(::write(in[1], "stop\nquit\n", 10), 10);  // lines from the host change nothing
    sim.press(press(kRightMouseDown, 3));
    ::close(in[1]);
    EXPECT_EQ(sim.waitForEnd(10s), 0);
    command.join();
    ::close(in[0]);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(json::parse(lines[0]), (json{{"ready", true}, {"ax", trusted}}));
    EXPECT_EQ(json::parse(lines[1])["right"], false);
    EXPECT_EQ(json::parse(lines[2])["right"], true);
    EXPECT_EQ(sim.promptCount, 1);
    EXPECT_EQ(sim.activationPolicy, kActivationPolicyProhibited);
  }
}
