#include <gtest/gtest.h>

#include "command_line.h"

using namespace zem;
using namespace zem::recorder;
using Args = std::vector<std::string>;

TEST(Opt, FindsTheValueAfterTheFirstOccurrence) {
  struct Case {
    Args args;
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {{"zr", "record", "d", "--mic", "A"}, "--mic", "A"},
      {{"zr", "record", "d", "--mic", "A", "--mic", "B"}, "--mic", "A"},
      {{"zr", "record", "d", "--mic", "--apps", "x"}, "--mic", "--apps"},
      {{"zr", "record", "d", "--mic", "--apps", "x"}, "--apps", "x"},
      {{"zr", "record", "d", "--apps"}, "--apps", std::nullopt},
      {{"zr", "record", "d"}, "--output", std::nullopt},
      {{"--mic", "record", "d"}, "--mic", "record"},  // the program path is looked at too
      {{"zr", "record", "d", "--MIC", "A"}, "--mic", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(opt(c.args, c.name), c.want) << c.name;
}

TEST(SplitApps, DropsEmptyPiecesAndKeepsTheRest) {
  struct Case {
    const char* value;
    Args want;
  } cases[] = {
      {"", {}},
      {",,,", {}},
      {"us.zoom.xos", {"us.zoom.xos"}},
      {",a,,b,", {"a", "b"}},
      {" a,b ", {" a", "b "}},
      {"a,a", {"a", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitApps(c.value), c.want) << c.value;
}

namespace {

struct Selected {
  std::string ran;
  std::optional<RecordOptions> record;
  std::string usage;
  int status = -1;
};

Selected select(const Args& args) {
  Selected run;
  Commands commands;
  commands.probe = [&] {
    run.ran = "probe";
    return int(run.ran.size());
  };
  commands.permission = [&] {
    run.ran = "permission";
    return int(run.ran.size());
  };
  commands.devices = [&] {
    run.ran = "devices";
    return int(run.ran.size());
  };
  commands.clicks = [&] {
    run.ran = "clicks";
    return int(run.ran.size());
  };
  commands.record = [&](const RecordOptions& options) {
    run.ran = "record";
    run.record = options;
    return 0;
  };
  run.status = selectCommand(args, commands, [&](const std::string& line) { run.usage += line; });
  return run;
}

}  // namespace

TEST(SelectCommand, RunsTheExactCommandWord) {
  for (const char* word : {"probe", "permission", "devices", "clicks"}) {
    Selected run = select({"zr", word, "ignored"});
    EXPECT_EQ(run.ran, word);
    EXPECT_EQ(run.status, int(run.ran.size())) << "the command's own exit status";
    EXPECT_EQ(run.usage, "");
  }
}

TEST(SelectCommand, BadCommandLinesGiveTheUsageLineAndStatus2) {
  const Args bad[] = {{"zr"},
                      {},
                      {"zr", ""},
                      {"zr", "Record", "d"},
                      {"zr", "PROBE"},
                      {"zr", "record"},
                      {"zr", "--mic", "X", "record", "d"},
                      {"zr", "list"}};
  for (const Args& args : bad) {
    Selected run = select(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.ran, "");
    EXPECT_EQ(run.usage, "usage: zem-recorder probe | permission | devices | clicks | record <dir>\n");
  }
}

TEST(SelectCommand, RecordTakesItsOptionsFromAnywhere) {
  Selected run =
      select({"zr", "record", "/tmp/rec", "--output", "speaker", "--apps", ",us.zoom.xos,,com.x,", "--mic", "m1"});
  ASSERT_TRUE(run.record);
  EXPECT_EQ(run.record->directory, "/tmp/rec");
  EXPECT_EQ(run.record->micUID, "m1");
  EXPECT_EQ(run.record->apps, (Args{"us.zoom.xos", "com.x"}));
  EXPECT_EQ(run.record->outputUID, "speaker");

  Selected plain = select({"zr", "record", "rel/dir"});
  ASSERT_TRUE(plain.record);
  EXPECT_TRUE(plain.record->directory.is_absolute());
  EXPECT_EQ(plain.record->directory, std::filesystem::current_path() / "rel/dir");
  // The empty text is the working directory, so the tracks' paths in the
  // final event are absolute too.
  Selected here = select({"zr", "record", "", "--apps"});
  ASSERT_TRUE(here.record);
  EXPECT_EQ(here.record->directory, std::filesystem::current_path());
  EXPECT_FALSE(plain.record->micUID);
  EXPECT_TRUE(plain.record->apps.empty());
  EXPECT_FALSE(plain.record->outputUID);
}
