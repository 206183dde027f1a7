// The standard-input line protocol: reads of any size in, whole lines out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/input_lines.h"

using zem::InputLines;

namespace {

const std::string kFFFD = "\xef\xbf\xbd";

struct Fed {
  std::vector<std::string> lines;
  std::string pending;
};

Fed feedAll(const std::vector<std::string>& reads, std::size_t limit = InputLines::kDefaultLimit) {
  InputLines input(limit);
  Fed fed;
  for (const auto& bytes : reads) input.feed(bytes, [&](std::string_view line) { fed.lines.emplace_back(line); });
  fed.pending = input.pending();
  return fed;
}

}  // namespace

TEST(InputLines, SplitsReadsIntoLinesAndKeepsTheUnfinishedRest) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
    std::string pending;
  };
  const Case cases[] = {
      {"one line", {"paste\n"}, {"paste"}, ""},
      {"a line split across reads", {"pas", "te\n"}, {"paste"}, ""},
      {"two lines in one read", {"paste\npaste\n"}, {"paste", "paste"}, ""},
      {"no line feed yet", {"paste"}, {}, "paste"},
      {"empty lines count", {"\n\nx\n"}, {"", "", "x"}, ""},
      {"carriage returns stay", {"paste\r\n"}, {"paste\r"}, ""},
      {"a line feed alone ends what was pending", {"ab", "c", "\n", "d"}, {"abc"}, "d"},
      {"NULs are text", {std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}, ""},
      {"invalid bytes become U+FFFD",
       {"\xff"
        "a\xc0\n"},
       {kFFFD + "a" + kFFFD},
       ""},
      {"a surrogate is ill-formed", {"\xed\xa0\x80\n"}, {kFFFD + kFFFD + kFFFD}, ""},
      // Each read is decoded on its own: "é" split in two is two bad pieces.
      {"a character split across reads is not rejoined", {"caf\xc3", "\xa9\n"}, {"caf" + kFFFD + kFFFD}, ""},
      {"a truncated sequence is one U+FFFD",
       {"\xe2\x82"
        "x\n"},
       {kFFFD + "x"},
       ""},
      {"valid text stays as it is", {"caf\xc3\xa9 \xf0\x9f\x8e\xa4\n"}, {"caf\xc3\xa9 \xf0\x9f\x8e\xa4"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fed fed = feedAll(c.reads);
    EXPECT_EQ(fed.lines, c.lines);
    EXPECT_EQ(fed.pending, c.pending);
  }
}

TEST(InputLines, ALineLongerThanTheLimitIsDroppedWholeAndPendingStaysBounded) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  };
  const std::string eight(8, 'x');
  const Case cases[] = {
      {"exactly the limit is kept", {eight + "\n"}, {eight}},
      {"one more is dropped", {eight + "y\n", "paste\n"}, {"paste"}},
      {"the end of a long line is never a command", {eight, eight, "paste\n", "paste\n"}, {"paste"}},
      {"dropped in one read with what follows", {eight + "12\npaste\nab"}, {"paste"}},
      {"growing past the limit across reads", {"xxxxx", "xxxx", "\n", "ok\n"}, {"ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feedAll(c.reads, 8).lines, c.lines);
  }

  // Megabytes without a line feed hold no more than the limit.
  InputLines input(1024);
  int lines = 0;
  for (int i = 0; i < 1000; ++i) {
    input.feed(std::string(4096, 'z'), [&](std::string_view) { ++lines; });
    ASSERT_LE(input.pending().size(), 1024u);
  }
  input.feed("\npaste\n", [&](std::string_view line) {
    ++lines;
    EXPECT_EQ(line, "paste");
  });
  EXPECT_EQ(lines, 1);
}
