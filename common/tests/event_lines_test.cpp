#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/event_lines.h"

using zem::Event;
using zem::eventLine;

TEST(EventLine, IsCompactJsonEndingInOneLineFeed) {
  auto line = eventLine({{"started", 1700000000.25}, {"mic", nullptr}, {"list", {1, 2}}, {"ok", true}});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->back(), '\n');
  EXPECT_EQ(line->find('\n'), line->size() - 1);
  EXPECT_EQ(line->find(' '), std::string::npos);
  Event back = Event::parse(line->substr(0, line->size() - 1));
  EXPECT_DOUBLE_EQ(back["started"].get<double>(), 1700000000.25);
  EXPECT_TRUE(back["mic"].is_null());
  EXPECT_EQ(back["list"], Event({1, 2}));
}

TEST(EventLine, NonFiniteNumbersAnywhereDropTheWholeEvent) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double value : bad) {
    EXPECT_FALSE(eventLine({{"mic", value}, {"sys", 0.5}}));
    EXPECT_FALSE(eventLine({{"done", true}, {"system", {{"path", "x"}, {"start", value}}}}));
    EXPECT_FALSE(eventLine({{"list", {1.0, value}}}));
  }
}

TEST(EventLine, OutsideTextsStayOneValidLine) {
  // Quotes, backslashes, control characters and line breaks from device
  // names, plus bytes that are not UTF-8.
  const std::string names[] = {
      "Speaker \"Pro\" \\ 2",           "line\nbreak\r\ttab\x01\x1f", std::string("bad \xff\xfe tail"),
      std::string("cut \xe2\x82"),  // a sequence that stops short
      std::string("nul \0 inside", 12),
      "caf\xc3\xa9 \xf0\x9f\x8e\xa4",  // valid multi-byte texts stay as they are
  };
  for (const std::string& name : names) {
    auto line = eventLine({{"name", name}});
    ASSERT_TRUE(line) << name;
    EXPECT_EQ(line->find('\n'), line->size() - 1);
    Event back = Event::parse(line->substr(0, line->size() - 1));  // throws on invalid UTF-8
    std::string text = back["name"];
    if (name.find('\xff') != std::string::npos || name.find("\xe2\x82") != std::string::npos)
      EXPECT_NE(text.find("\xef\xbf\xbd"), std::string::npos) << "bad bytes become U+FFFD";
    else
      EXPECT_EQ(text, name);
  }
  auto line = eventLine({{"name", std::string("a\xff"
                                              "b")}});
  EXPECT_EQ(Event::parse(line->substr(0, line->size() - 1))["name"],
            "a\xef\xbf\xbd"
            "b");
}

TEST(Out, WritesEachEventAsOneCallAndDropsTheUnserialisable) {
  std::vector<std::string> calls;
  zem::LineSink sink = [&](std::string_view line) { calls.emplace_back(line); };
  zem::out(sink, {{"paused", true}});
  zem::out(sink, {{"mic", std::nan("")}});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "{\"paused\":true}\n");
}
