// The built zem-recorder against the private sound server that the test
// fixture started (PULSE_SERVER points at it).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "test_support/media_judge.h"
#include "test_support/process.h"
#include "test_support/scratch_dir.h"
#include "test_support/sound_server.h"

using nlohmann::json;
using namespace zem::test;
using namespace std::chrono_literals;

namespace {

const std::string kRecorder = ZEM_RECORDER;
const std::string kUsage = "usage: zem-recorder probe | permission | devices | clicks | record <dir>\n";

json onlyLine(const Result& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "exactly one line: " << r.out;
  return json::parse(r.out);
}

// Asks probe again until `wanted` holds, for up to a few seconds.
template <typename Pred>
json probeUntil(Pred wanted) {
  json got;
  for (int i = 0; i < 50; ++i) {
    got = onlyLine(run({kRecorder, "probe"}));
    if (wanted(got)) break;
    std::this_thread::sleep_for(100ms);
  }
  return got;
}

}  // namespace

TEST(RecorderProgram, BadCommandLinesWriteTheUsageLine) {
  const std::vector<std::vector<std::string>> bad = {{kRecorder},
                                                     {kRecorder, "Record", "/tmp/x"},
                                                     {kRecorder, "PROBE"},
                                                     {kRecorder, "record"},
                                                     {kRecorder, "--mic", "X", "record", "/tmp/x"}};
  for (const auto& args : bad) {
    Result r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

TEST(RecorderProgram, DevicesListsTheServersSinksAndSources) {
  json got = onlyLine(run({kRecorder, "devices"}));
  json microphone = {{"uid", "microphone"}, {"name", "Microphone"}};
  json speaker = {{"uid", "speaker"}, {"name", "Speaker"}};
  json micFeed = {{"uid", "micsink"}, {"name", "Mic-Feed"}};
  EXPECT_EQ(got["inputs"], json::array({microphone}));  // monitors are not devices
  EXPECT_EQ(got["outputs"], json::array({speaker, micFeed}));
  EXPECT_EQ(got["defaultInput"], "microphone");
  EXPECT_EQ(got["defaultOutput"], "speaker");
}

TEST(RecorderProgram, ProbeSeesAPlayerAndACapturerButNeverItself) {
  ScratchDir scratch;
  auto dir = scratch.path();
  makeTone(dir / "tone.wav", 440, 30);
  Process player(
      {"paplay", "--device=speaker", "--property=application.id=org.zembra.test.player", (dir / "tone.wav").string()},
      {{}, false, false});
  Process capturer({"parec", "--device=microphone", "--file-format=wav", (dir / "heard.wav").string()},
                   {{}, false, false});

  auto sees = [&](const json& got) {
    bool playing = false, capturing = false;
    for (const auto& e : got["mic"]) {
      if (e["pid"] == player.pid()) playing = e["output"] == true;
      if (e["pid"] == capturer.pid()) capturing = e["input"] == true;
    }
    return playing && capturing;
  };
  json got = probeUntil(sees);
  ASSERT_TRUE(sees(got)) << got.dump();
  for (const auto& e : got["mic"]) {
    ASSERT_EQ(e.size(), 5u);
    if (e["pid"] == player.pid()) {
      EXPECT_EQ(e["bundle"], "org.zembra.test.player");  // the client's application.id
      EXPECT_EQ(e["input"], false);
      EXPECT_EQ(e["mics"], json::array());
    }
    if (e["pid"] == capturer.pid()) {
      EXPECT_EQ(e["bundle"], "pacat");  // no application.id: the program's binary (parec is pacat)
      EXPECT_EQ(e["mics"], json::array({"microphone"}));
      EXPECT_EQ(e["output"], false);
    }
  }

  // The probing process itself never appears, even while the server sees
  // it playing. The process is started first and waits; a player claims its
  // process ID (a client names its own process to the server), and once the
  // server lists that process as playing, the waiting process becomes the
  // recorder.
  Process self({"sh", "-c", "read go; exec \"$0\" probe", kRecorder});
  Process claim({"paplay", "--device=speaker", (dir / "tone.wav").string()},
                {{{"PULSE_PROP", "application.process.id=" + std::to_string(self.pid())}}, false, false});
  auto claimed = [&](const json& got) {
    for (const auto& e : got["mic"])
      if (e["pid"] == self.pid() && e["output"] == true) return true;
    return false;
  };
  ASSERT_TRUE(claimed(probeUntil(claimed))) << "the server never saw the claimed process play";
  self.write("go\n");
  self.closeStdin();
  ASSERT_EQ(self.wait(), 0) << self.err();
  json own = json::parse(self.out());
  EXPECT_TRUE(sees(own)) << own.dump();
  for (const auto& e : own["mic"]) EXPECT_NE(e["pid"], self.pid()) << own.dump();
}

TEST(RecorderProgram, WithoutAServerTheListsAreEmpty) {
  std::map<std::string, std::string> gone = {{"PULSE_SERVER", "unix:/nonexistent/zem/native"}};
  EXPECT_EQ(onlyLine(run({kRecorder, "devices"}, gone)),
            json({{"inputs", json::array()}, {"outputs", json::array()}, {"defaultInput", ""}, {"defaultOutput", ""}}));
  EXPECT_EQ(onlyLine(run({kRecorder, "probe"}, gone)), json({{"mic", json::array()}}));
}

TEST(RecorderProgram, AServerThatStopsAnsweringCostsSecondsNotTheCommand) {
  SoundServer server;
  server.freeze();  // connections are still accepted; nothing is answered
  const json empty[] = {
      json({{"inputs", json::array()}, {"outputs", json::array()}, {"defaultInput", ""}, {"defaultOutput", ""}}),
      json({{"mic", json::array()}})};
  const char* commands[] = {"devices", "probe"};
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Result r = run({kRecorder, commands[i]}, server.env());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(onlyLine(r), empty[i]) << commands[i];
    EXPECT_LT(took, 6s) << commands[i] << " answers as without a server, within a few seconds";
  }
  server.thaw();
}

TEST(RecorderProgram, ClicksWithoutADesktopIsUntrustedAndEndsWithItsInput) {
  Result r = run({kRecorder, "clicks"}, {{"DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"ax\":false,\"ready\":true}\n");
  EXPECT_EQ(r.err, "");
}

// Installed, the program and the modules it loads share one folder
// (libexec/zembra); in the build tree the modules are in lib/ beside bin/,
// which every other test runs.
TEST(RecorderProgram, InstalledItLoadsTheModulesBesideItself) {
  ScratchDir scratch;
  const std::filesystem::path dir = scratch.path() / "libexec" / "zembra";
  std::filesystem::create_directories(dir);
  const std::filesystem::path built = std::filesystem::path(kRecorder).parent_path().parent_path() / "lib";
  std::filesystem::copy_file(kRecorder, dir / "zem-recorder");
  for (const char* module : {"zem_clicks.so", "zem_track_file.so"})
    std::filesystem::copy_file(built / module, dir / module);
  const std::string recorder = (dir / "zem-recorder").string();

  Result clicks = run({recorder, "clicks"}, {{"DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
  EXPECT_EQ(clicks.out, "{\"ax\":false,\"ready\":true}\n") << "the click module loads";
  EXPECT_EQ(clicks.err, "");

  // The first track of a recording loads the track-file module.
  Process recording({recorder, "record", scratch / "tracks"});
  std::vector<json> events;
  for (auto line = recording.readLine(10s); line; line = recording.readLine(10s)) {
    events.push_back(json::parse(*line));
    if (events.back().contains("sys")) recording.closeStdin();  // the first levels: sound has arrived
  }
  EXPECT_EQ(recording.wait(), 0) << recording.err();
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.back()["mic"].is_object()) << events.back().dump();
  EXPECT_TRUE(events.back()["system"].is_object()) << events.back().dump();
  for (const auto& e : events) EXPECT_FALSE(e.contains("error")) << e.dump();
}

// The server's own answer to a capture of the default output's sound.
// PulseAudio refuses another user on a socket that asks for its cookie;
// PipeWire's pulse server has no such refusal to try here.
TEST(RecorderProgram, PermissionIsTheServersAnswerToACaptureOfTheOutput) {
  const std::string fixture = environment("PULSE_SERVER");
  const std::string restricted = fixture.substr(0, fixture.rfind('/')) + "/restricted";
  ScratchDir home("zem-nobody");
  std::filesystem::permissions(home.path(), std::filesystem::perms::all);
  struct Case {
    const char* what;
    std::vector<std::string> wrapper;
    Environment env;
    const char* want;
  } cases[] = {
      {"a server that lets it capture", {}, {}, "granted"},
      {"no server", {}, {{"PULSE_SERVER", "unix:/nonexistent/zem/native"}}, "unknown"},
      {"a server that refuses this user",
       {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"},
       {{"PULSE_SERVER", restricted}, {"HOME", home.path().string()}},
       "denied"},
  };
  for (const auto& c : cases) {
    if (std::string(c.want) == "denied" && environment("ZEM_SOUND_SERVER") == "pipewire") continue;
    std::vector<std::string> args = c.wrapper;
    args.insert(args.end(), {kRecorder, "permission"});
    EXPECT_EQ(onlyLine(run(args, c.env)), json({{"audio", c.want}})) << c.what;
  }
}
