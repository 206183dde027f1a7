// "record" for real: the built program against the private sound server,
// with real players, and the written files judged by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <signal.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "test_support/media_judge.h"
#include "test_support/process.h"
#include "test_support/scratch_dir.h"
#include "test_support/sound_server.h"

using nlohmann::json;
using namespace zem::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kRecorder = ZEM_RECORDER;
const std::string kTonePlayer = TONE_PLAYER;
constexpr int kRate = 48000;  // the private server's devices

double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// A directory for one recording (which makes it), under this run's own.
fs::path scratch(const std::string& name) {
  static ScratchDir root("zem-record");
  auto dir = root.path() / name;
  fs::remove_all(dir);
  return dir;
}

// A tone played by one process for `seconds`; application.id names it.
std::unique_ptr<Process> play(const std::string& device, int hertz, double seconds, const std::string& id) {
  return std::make_unique<Process>(
      std::vector<std::string>{kTonePlayer, device, std::to_string(hertz), std::to_string(seconds)},
      Process::Options{{{"PULSE_PROP", "application.id=" + id}}, false, false});
}

// Waits until the server has a stream of each of `players` (by its process
// ID), so that what follows finds them playing.
void playing(std::initializer_list<const Process*> players, const Environment& env = {}) {
  auto listed = [&] {
    const std::string streams = run({"pactl", "list", "sink-inputs"}, env).out;
    for (const Process* player : players)
      if (streams.find("application.process.id = \"" + std::to_string(player->pid()) + "\"") == std::string::npos)
        return false;
    return true;
  };
  for (auto until = std::chrono::steady_clock::now() + 10s; !listed();) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "a player never played";
    std::this_thread::sleep_for(20ms);
  }
}
template <typename... Players>
void playing(const Players&... players) {
  playing({players.get()...});
}

// A running recorder and every line it wrote.
struct Recorder {
  std::unique_ptr<Process> process;
  std::vector<json> events;
  fs::path dir;
  double stoppedAt = 0;  // when stop() sent SIGTERM

  // `wrapper`: a command that starts the recorder (prlimit ... --).
  explicit Recorder(const fs::path& directory, std::vector<std::string> extra = {},
                    std::map<std::string, std::string> env = {}, std::vector<std::string> wrapper = {})
      : dir(directory) {
    std::vector<std::string> args = wrapper;
    args.insert(args.end(), {kRecorder, "record", directory.string()});
    args.insert(args.end(), extra.begin(), extra.end());
    process = std::make_unique<Process>(args, Process::Options{env, true, true});
  }
  void stop() {
    stoppedAt = now();
    process->signal(SIGTERM);
  }
  // Lets it record for `span` from now, as its own levels events count it
  // (one every quarter second); lines it wrote before are taken first.
  void recordFor(std::chrono::milliseconds span) {
    while (auto line = process->readLine(0ms)) events.push_back(json::parse(*line));
    for (auto reports = span / 250ms; reports > 0; --reports) until("sys");
  }
  // Reads lines until one has `key` (returned) or the time is up.
  json until(const std::string& key, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = process->readLine(100ms);
      if (!line) continue;
      events.push_back(json::parse(*line));
      if (events.back().contains(key)) return events.back();
    }
    ADD_FAILURE() << "no \"" << key << "\" event";
    return {};
  }
  // Waits for the end and takes the remaining lines.
  int finish() {
    int status = process->wait();
    while (auto line = process->readLine(0ms)) events.push_back(json::parse(*line));
    return status;
  }
  int count(const std::string& key) const {
    int n = 0;
    for (const auto& e : events) n += e.contains(key);
    return n;
  }
  std::vector<json> without(const std::string& key) const {
    std::vector<json> kept;
    for (const auto& e : events)
      if (!e.contains(key)) kept.push_back(e);
    return kept;
  }
  double duration(const std::string& file) const {
    return std::stod(probeFile(dir / file)["format"]["duration"].get<std::string>());
  }
};

}  // namespace

TEST(RecordProgram, RecordsTheSystemAudioAndTheMicrophoneIntoTwoMonoAacTracks) {
  auto call = play("speaker", 440, 20, "org.zembra.test.call");
  auto voice = play("micsink", 1000, 20, "org.zembra.test.voice");
  playing(call, voice);

  Recorder rec(scratch("tones"));
  json started = rec.until("started");
  rec.recordFor(3000ms);
  rec.process->signal(SIGTERM);
  double stoppedAt = now();
  json done = rec.until("done");
  EXPECT_EQ(rec.finish(), 0);
  EXPECT_EQ(rec.process->err(), "");

  EXPECT_EQ(rec.events.front(), json({{"source", "all"}, {"output", "speaker"}}));
  EXPECT_EQ(rec.events.at(1), json({{"mic_device", "microphone"}}));
  EXPECT_EQ(done["started"], started["started"]);
  EXPECT_EQ(rec.events.back(), done) << "nothing after the final event";
  EXPECT_EQ(rec.count("done"), 1);
  for (const char* track : {"mic", "system"}) {
    ASSERT_TRUE(done[track].is_object()) << track;
    fs::path path = done[track]["path"].get<std::string>();
    EXPECT_EQ(path, rec.dir / (std::string(track) + ".m4a"));
    double start = done[track]["start"];
    EXPECT_NEAR(start, started["started"].get<double>(), 0.5) << track;

    json info = probeFile(path);
    EXPECT_NE(info["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
    ASSERT_EQ(info["streams"].size(), 1u);
    EXPECT_EQ(info["streams"][0]["codec_name"], "aac");
    EXPECT_EQ(info["streams"][0]["channels"], 1);
    EXPECT_EQ(info["streams"][0]["sample_rate"], std::to_string(kRate));
    // Every buffer from the track's start until the devices stopped.
    EXPECT_NEAR(rec.duration(path.filename()), stoppedAt - start, 0.1) << track;
  }
  auto system = decodeMono(rec.dir / "system.m4a", kRate);
  auto mic = decodeMono(rec.dir / "mic.m4a", kRate);
  EXPECT_GT(toneShare(system, kRate, 440), 0.9);
  EXPECT_LT(toneShare(system, kRate, 1000), 0.05);
  EXPECT_GT(toneShare(mic, kRate, 1000), 0.9);
  EXPECT_LT(toneShare(mic, kRate, 440), 0.05);

  // Levels came every quarter second with the tones' peaks (0.5 full scale).
  int count = 0;
  for (const auto& e : rec.events)
    if (e.contains("sys")) {
      ++count;
      EXPECT_LE(e["sys"].get<double>(), 0.6);
    }
  EXPECT_GE(count, 10);
}

TEST(RecordProgram, AppsTakeOnlyTheCallApplicationsAudioAndFollowItsStreams) {
  // The call application plays 440 Hz in two streams, the second opened
  // after the recording started; another application plays 2 kHz.
  auto call = std::make_unique<Process>(
      std::vector<std::string>{kTonePlayer, "speaker", "440", "1.5", "3"},
      Process::Options{{{"PULSE_PROP", "application.id=org.zembra.test.call"}}, false, false});
  auto other = play("speaker", 2000, 20, "org.zembra.test.music");
  playing(call, other);

  Recorder rec(scratch("apps"), {"--apps", "com.nothing,org.zembra.test.call"});
  rec.until("started");
  EXPECT_EQ(rec.events.front(), json({{"source", "apps"}, {"output", "speaker"}}));
  rec.recordFor(3500ms);
  rec.process->signal(SIGTERM);
  rec.until("done");
  EXPECT_EQ(rec.finish(), 0);

  auto system = decodeMono(rec.dir / "system.m4a", kRate);
  ASSERT_GT(system.size(), std::size_t(3 * kRate));
  // 440 Hz in both of the call's streams, the 2 kHz never.
  std::vector<float> late(system.end() - kRate, system.end());
  EXPECT_GT(toneShare(late, kRate, 440), 0.8) << "the stream opened after the start is followed";
  EXPECT_LT(toneShare(system, kRate, 2000), 0.02);
}

TEST(RecordProgram, AStreamTheServerMovesIsFollowedToItsNewDevice) {
  auto call = play("speaker", 440, 20, "org.zembra.test.moving");
  playing(call);
  Recorder rec(scratch("moved"), {"--apps", "org.zembra.test.moving"});
  rec.until("started");
  rec.recordFor(1000ms);
  // Move the call's stream to the other output device.
  Result moved = run({"sh", "-c",
                      "pactl list sink-inputs | awk '/^Sink Input #/{i=substr($3,2)} "
                      "/application.id = \"org.zembra.test.moving\"/{print i}' | "
                      "while read i; do pactl move-sink-input $i micsink; done"});
  ASSERT_EQ(moved.status, 0) << moved.err;
  rec.recordFor(2000ms);
  rec.process->signal(SIGTERM);
  rec.until("done");
  EXPECT_EQ(rec.finish(), 0);

  auto system = decodeMono(rec.dir / "system.m4a", kRate);
  ASSERT_GT(system.size(), std::size_t(2 * kRate));
  std::vector<float> late(system.end() - kRate, system.end());
  EXPECT_GT(toneShare(late, kRate, 440), 0.8) << "still captured after the move";
}

TEST(RecordProgram, AppsThatPlayNothingGiveTheNoteAndEverything) {
  Recorder rec(scratch("silentapp"), {"--apps", "org.zembra.test.absent"});
  rec.until("started");
  EXPECT_EQ(rec.events.at(0), json({{"note", "call app not playing audio yet, recording everything the Mac plays"}}));
  EXPECT_EQ(rec.events.at(1), json({{"source", "all"}, {"output", "speaker"}}));
  rec.process->closeStdin();
  rec.until("done");
  EXPECT_EQ(rec.finish(), 0);
}

TEST(RecordProgram, EveryStopTriggerGivesTheSameFinalEventAndASecondAddsNothing) {
  struct Case {
    const char* what;
    std::function<void(Process&)> first, second;
  } cases[] = {
      {"SIGTERM", [](Process& p) { p.signal(SIGTERM); }, [](Process& p) { p.signal(SIGINT); }},
      {"SIGINT", [](Process& p) { p.signal(SIGINT); }, [](Process& p) { p.signal(SIGTERM); }},
      {"end of input", [](Process& p) { p.closeStdin(); }, [](Process& p) { p.signal(SIGINT); }},
  };
  auto voice = play("micsink", 1000, 30, "org.zembra.test.voice");
  for (const auto& c : cases) {
    Recorder rec(scratch("stop"));
    json started = rec.until("started");
    rec.process->write("lines on standard input\nchange nothing\n");
    rec.recordFor(1000ms);
    c.first(*rec.process);
    c.second(*rec.process);
    json done = rec.until("done");
    EXPECT_EQ(rec.finish(), 0) << c.what;
    EXPECT_EQ(rec.events.back(), done) << c.what;
    EXPECT_EQ(rec.count("done"), 1) << c.what;
    EXPECT_EQ(done["done"], true);
    EXPECT_EQ(done["started"], started["started"]);
    EXPECT_TRUE(done["mic"].is_object()) << c.what;
    EXPECT_TRUE(done["system"].is_object()) << c.what;
  }
}

TEST(RecordProgram, PauseDropsTheStretchAndLevelsReadZero) {
  auto voice = play("micsink", 1000, 30, "org.zembra.test.voice");
  Recorder rec(scratch("pause"));
  rec.until("started");
  double startedAt = now();
  rec.recordFor(1000ms);
  rec.process->signal(SIGUSR1);
  EXPECT_EQ(rec.until("paused"), json({{"paused", true}}));
  std::size_t pausedAt = rec.events.size();
  double pauseBegan = now();
  rec.recordFor(1500ms);
  rec.process->signal(SIGUSR2);
  EXPECT_EQ(rec.until("paused"), json({{"paused", false}}));
  double paused = now() - pauseBegan;
  std::size_t resumedAt = rec.events.size();
  rec.recordFor(1000ms);
  rec.process->signal(SIGTERM);
  rec.until("done");
  double total = now() - startedAt;
  EXPECT_EQ(rec.finish(), 0);

  // The first report after the pause may still hold what came before it.
  int zeros = 0;
  for (std::size_t i = pausedAt + 1; i < resumedAt - 1; ++i) {
    if (!rec.events[i].contains("mic")) continue;
    EXPECT_EQ(rec.events[i], json({{"mic", 0.0}, {"sys", 0.0}}));
    ++zeros;
  }
  EXPECT_GE(zeros, 3);
  EXPECT_NEAR(rec.duration("mic.m4a"), total - paused, 0.2);
}

TEST(RecordProgram, AKilledRecorderLeavesFilesThatDecode) {
  auto call = play("speaker", 440, 20, "org.zembra.test.call");
  auto voice = play("micsink", 1000, 20, "org.zembra.test.voice");
  Recorder rec(scratch("killed"));
  rec.until("started");
  rec.recordFor(3000ms);
  rec.process->signal(SIGKILL);
  rec.finish();
  for (const char* file : {"mic.m4a", "system.m4a"}) {
    auto samples = decodeMono(rec.dir / file, kRate);
    EXPECT_GE(samples.size(), std::size_t(2 * kRate)) << file;
  }
}

TEST(RecordProgram, WithoutAServerItStillRunsAndEndsCleanly) {
  Recorder rec(scratch("noserver"), {}, {{"PULSE_SERVER", "unix:/nonexistent/zem/native"}});
  json started = rec.until("started");
  rec.process->signal(SIGTERM);
  rec.until("done");
  EXPECT_EQ(rec.finish(), 0);
  const std::string notRunning = std::to_string(0x73746F70);  // 'stop'
  std::vector<json> want = {
      json{{"source", "all"}, {"output", ""}},
      json{{"error", "system audio tap failed (" + notRunning +
                         "); allow Zembra under System Settings > Privacy & Security > Screen & System Audio "
                         "Recording"}},
      json{{"error", "no microphone"}},
      started,
      json{{"done", true}, {"started", started["started"]}, {"mic", nullptr}, {"system", nullptr}},
  };
  EXPECT_EQ(rec.without("sys"), want);
}

TEST(RecordProgram, ADirectoryThatCannotBeMadeGivesOpenFailuresAndGoesOn) {
  fs::path blocker = scratch("blocked");
  { std::ofstream(blocker.string()) << "a file where a directory should be"; }
  auto voice = play("micsink", 1000, 10, "org.zembra.test.voice");
  Recorder rec(blocker / "sub");
  rec.until("started");
  json failure = rec.until("error");
  EXPECT_TRUE(failure["error"].get<std::string>().starts_with("open ")) << failure;
  EXPECT_NE(failure["error"].get<std::string>().find(".m4a: "), std::string::npos) << failure;
  rec.recordFor(500ms);
  rec.process->signal(SIGTERM);
  json done = rec.until("done");
  EXPECT_EQ(rec.finish(), 0) << rec.process->err();
  EXPECT_TRUE(done["mic"].is_null());
  EXPECT_TRUE(done["system"].is_null());
}

TEST(RecordProgram, AServerThatGoesAwayKeepsWhatWasWritten) {
  // A server of this test's own, so that the others keep theirs.
  SoundServer server;
  Process voice({kTonePlayer, "micsink", "1000", "20"}, {server.env(), false, false});
  playing({&voice}, server.env());
  Recorder rec(scratch("serverlost"), {}, server.env());
  rec.until("started");
  rec.recordFor(2000ms);
  server.stop();
  rec.recordFor(1000ms);
  EXPECT_EQ(::kill(rec.process->pid(), 0), 0) << "still running";
  rec.process->signal(SIGTERM);
  json done = rec.until("done");
  EXPECT_EQ(rec.finish(), 0);
  ASSERT_TRUE(done["mic"].is_object());
  EXPECT_GT(rec.duration("mic.m4a"), 1.5);
  EXPECT_GT(toneShare(decodeMono(rec.dir / "mic.m4a", kRate), kRate, 1000), 0.8);
}

// ---- the process policy ----

// A plain MPEG-4 audio file, as a recording that was closed leaves it: the
// index in front and no fragments.
void expectClosedTrack(const fs::path& file, int hertz) {
  auto root = topLevelBoxes(file);
  auto moov = std::find(root.begin(), root.end(), "moov");
  EXPECT_TRUE(moov < std::find(root.begin(), root.end(), "mdat")) << file << " was not closed";
  EXPECT_EQ(std::find(root.begin(), root.end(), "moof"), root.end()) << file << " was not closed";
  EXPECT_GT(toneShare(decodeMono(file, kRate), kRate, hertz), 0.8) << file;
}

TEST(RecordPolicy, AHostThatStopsReadingCostsTheLinesNotTheRecording) {
  auto voice = play("micsink", 1000, 20, "org.zembra.test.voice");
  playing(voice);
  Recorder rec(scratch("nohost"));
  rec.until("started");
  rec.process->closeStdout();  // the next levels line finds no reader
  std::this_thread::sleep_for(1500ms);
  rec.process->signal(SIGTERM);
  EXPECT_EQ(rec.process->wait(), 0) << "a closed output must not end the recorder";
  expectClosedTrack(rec.dir / "mic.m4a", 1000);
}

TEST(RecordPolicy, StartedWithoutStandardOutputItStillRecordsCleanTracks) {
  // Nothing the recorder opens may take the number of its standard output
  // and receive the lines meant for the host.
  auto voice = play("micsink", 1000, 20, "org.zembra.test.voice");
  playing(voice);
  fs::path dir = scratch("nostdout");
  Process rec({kRecorder, "record", dir.string()}, {{}, true, true, true});
  std::this_thread::sleep_for(2s);
  rec.signal(SIGTERM);
  EXPECT_EQ(rec.wait(), 0) << rec.err();
  EXPECT_EQ(rec.err(), "");
  expectClosedTrack(dir / "mic.m4a", 1000);
}

TEST(RecordPolicy, AFileSizeLimitIsReportedAsAWriteFailureAndTheRecordingEndsAsUsual) {
  auto voice = play("micsink", 1000, 20, "org.zembra.test.voice");
  playing(voice);
  // 20 kB: about two seconds of a track.
  Recorder rec(scratch("fsize"), {}, {}, {"prlimit", "--fsize=20000", "--"});
  rec.until("started");
  json failure = rec.until("error", 15s);
  EXPECT_EQ(failure, json({{"error", "write mic.m4a: File too large"}}));
  rec.process->signal(SIGTERM);
  json done = rec.until("done");
  EXPECT_EQ(rec.finish(), 0) << rec.process->err();
  EXPECT_TRUE(done["mic"].is_object());
  EXPECT_LE(fs::file_size(rec.dir / "mic.m4a"), 20000u);
  // What reached the disk before the limit still decodes.
  EXPECT_GT(decodeMono(rec.dir / "mic.m4a", kRate).size(), std::size_t(kRate / 2));
}

// ---- files ----

TEST(RecordFiles, LinksAndOtherNamesOfAFileAreNeverWrittenThrough) {
  // A recording directory prepared by someone else: mic.m4a a link to a
  // file outside it, system.m4a a second name (hard link) of another file,
  // and the names a track might write on the way links too.
  ScratchDir outside("zem-outside");
  const fs::path victim = outside.path() / "victim", twin = outside.path() / "twin", spare = outside.path() / "spare";
  for (const auto& file : {victim, twin, spare}) std::ofstream(file) << "not the recorder's";
  fs::path dir = scratch("links");
  fs::create_directories(dir);
  fs::create_symlink(victim, dir / "mic.m4a");
  fs::create_hard_link(twin, dir / "system.m4a");
  for (const char* name : {".mic.closing.m4a", ".system.closing.m4a", ".mic.m4a", ".system.m4a"})
    fs::create_symlink(spare, dir / name);

  auto call = play("speaker", 440, 20, "org.zembra.test.call");
  auto voice = play("micsink", 1000, 20, "org.zembra.test.voice");
  playing(call, voice);
  Recorder rec(dir);
  rec.until("started");
  rec.recordFor(1500ms);
  rec.process->signal(SIGTERM);
  json done = rec.until("done");
  EXPECT_EQ(rec.finish(), 0);

  for (const auto& file : {victim, twin, spare}) EXPECT_EQ(readFile(file), "not the recorder's") << file;
  for (const char* track : {"mic.m4a", "system.m4a"}) {
    EXPECT_FALSE(fs::is_symlink(dir / track)) << track;
    EXPECT_EQ(fs::hard_link_count(dir / track), 1u) << track;
  }
  expectClosedTrack(dir / "mic.m4a", 1000);
  expectClosedTrack(dir / "system.m4a", 440);
}

// A second recorder started into a folder another is recording (by the
// same path or another name of it) is refused: its tracks would replace
// the first one's. It says so, captures nothing and names no track.
TEST(RecordFiles, AFolderAnotherRecordingWritesIntoIsRefused) {
  auto voice = play("micsink", 1000, 20, "org.zembra.test.voice");
  playing(voice);
  fs::path dir = scratch("taken");
  ScratchDir elsewhere("zem-alias");
  const fs::path alias = elsewhere.path() / "alias";
  Recorder first(dir);
  first.until("started");
  const double firstStarted = now();
  fs::create_symlink(dir, alias);
  for (const fs::path& path : {dir, alias}) {
    SCOPED_TRACE(path);
    Recorder second(path);
    json started = second.until("started");
    second.recordFor(700ms);
    second.process->signal(SIGTERM);
    json done = second.until("done");
    EXPECT_EQ(second.finish(), 0);
    const std::string taken = "another recording is writing into this folder";
    const std::vector<json> want = {
        {{"error", "open mic.m4a: " + taken}},
        {{"error", "open system.m4a: " + taken}},
        started,
        {{"done", true}, {"started", started["started"]}, {"mic", nullptr}, {"system", nullptr}},
    };
    EXPECT_EQ(second.without("sys"), want);
  }
  first.recordFor(500ms);
  first.stop();
  json done = first.until("done");
  EXPECT_EQ(first.finish(), 0);
  ASSERT_TRUE(done["mic"].is_object());
  EXPECT_GT(first.duration("mic.m4a"), first.stoppedAt - firstStarted - 0.3) << "the first recording's track is whole";
  expectClosedTrack(dir / "mic.m4a", 1000);
  // Once it has ended, the folder can be recorded into again.
  Recorder again(dir);
  again.until("started");
  again.recordFor(700ms);
  again.process->signal(SIGTERM);
  EXPECT_TRUE(again.until("done")["mic"].is_object());
  EXPECT_EQ(again.finish(), 0);
}

// The folder renamed or deleted while recording: the tracks go on through
// the folder's own descriptor, and the final event names them where they
// are now, or not at all.
TEST(RecordFiles, ARenamedFolderKeepsItsRecordingAndADeletedOneNamesNoTrack) {
  auto call = play("speaker", 440, 20, "org.zembra.test.call");
  auto voice = play("micsink", 1000, 20, "org.zembra.test.voice");
  playing(call, voice);
  {
    fs::path dir = scratch("before-rename"), renamed = scratch("after-rename");
    Recorder rec(dir);
    rec.until("started");
    rec.recordFor(1000ms);
    fs::rename(dir, renamed);
    rec.recordFor(1000ms);
    rec.process->signal(SIGTERM);
    json done = rec.until("done");
    EXPECT_EQ(rec.finish(), 0);
    EXPECT_EQ(rec.count("error"), 0) << rec.events.back();
    ASSERT_TRUE(done["mic"].is_object() && done["system"].is_object()) << done;
    EXPECT_EQ(done["mic"]["path"], (renamed / "mic.m4a").string());
    EXPECT_EQ(done["system"]["path"], (renamed / "system.m4a").string());
    expectClosedTrack(renamed / "mic.m4a", 1000);
    expectClosedTrack(renamed / "system.m4a", 440);
    EXPECT_GT(std::stod(probeFile(renamed / "mic.m4a")["format"]["duration"].get<std::string>()), 1.7)
        << "written on after the rename";
  }
  {
    fs::path dir = scratch("deleted");
    Recorder rec(dir);
    rec.until("started");
    rec.recordFor(1000ms);
    fs::remove_all(dir);
    rec.recordFor(700ms);
    rec.process->signal(SIGTERM);
    json done = rec.until("done");
    EXPECT_EQ(rec.finish(), 0) << rec.process->err();
    EXPECT_TRUE(done["mic"].is_null()) << done;
    EXPECT_TRUE(done["system"].is_null()) << done;
  }
}

TEST(RecordFiles, ATrackWhoseCloseFailsIsReportedAndNamedOnlyWhenItDecodes) {
  struct Case {
    const char* what;
    const char* limit;  // file-size limit in bytes
    bool decodes;
  } cases[] = {
      {"fragments reached the disk before the limit", "12000", true},
      {"not even the first fragment fits", "600", false},
  };
  auto voice = play("micsink", 1000, 30, "org.zembra.test.voice");
  playing(voice);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec(scratch(std::string("close-") + c.limit), {}, {},
                 {"prlimit", std::string("--fsize=") + c.limit, "--"});
    rec.until("started");
    rec.recordFor(2500ms);
    rec.process->signal(SIGTERM);
    json done = rec.until("done");
    EXPECT_EQ(rec.finish(), 0);
    // The close's own failure comes before the final event.
    auto closing = std::find(rec.events.begin(), rec.events.end(), json({{"error", "close mic.m4a: File too large"}}));
    EXPECT_NE(closing, rec.events.end()) << "the close failure is reported";
    if (c.decodes) {
      ASSERT_TRUE(done["mic"].is_object());
      EXPECT_GT(decodeMono(rec.dir / "mic.m4a", kRate).size(), std::size_t(kRate / 2));
    } else {
      EXPECT_TRUE(done["mic"].is_null()) << "no decodable file, no path";
    }
  }
}

// ---- devices and the server while recording ----

namespace {

// A desktop of the test's own: a private server whose devices the test may
// unplug, add and switch without disturbing the other tests.
struct Desktop {
  SoundServer server;
  std::vector<std::unique_ptr<Process>> helpers;

  Environment env(const std::string& app = "") const {
    Environment e = server.env();
    if (!app.empty()) e["PULSE_PROP"] = "application.id=" + app;
    return e;
  }
  std::unique_ptr<Process> play(const std::string& device, int hertz, double seconds) const {
    return std::make_unique<Process>(
        std::vector<std::string>{kTonePlayer, device, std::to_string(hertz), std::to_string(seconds)},
        Process::Options{env("org.zembra.test.player"), false, false});
  }
  std::string pactl(std::vector<std::string> words) const {
    words.insert(words.begin(), "pactl");
    Result r = run(words, env());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The index of the module whose arguments hold `text`.
  std::string module(const std::string& text) const {
    std::istringstream lines(pactl({"list", "short", "modules"}));
    for (std::string line; std::getline(lines, line);)
      if (line.find(text) != std::string::npos) return line.substr(0, line.find('\t'));
    ADD_FAILURE() << "no module with " << text;
    return "";
  }
  // A new output device, kept running in short periods as hardware is.
  void addSink(const std::string& name) {
    pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=48000",
           "sink_properties=device.description=" + name});
    helpers.push_back(std::make_unique<Process>(
        std::vector<std::string>{"parec", "--device=" + name + ".monitor", "--latency-msec=10", "--raw"},
        Process::Options{env("org.zembra.testbench.clock"), false, false}));
  }
  // A second output, "headphones" (660 Hz plays there), and a second input,
  // "headset" (it hears "headsetfeed"), beside the call's 440 Hz on the
  // speaker and a voice's 1000 Hz in the microphone.
  std::vector<std::unique_ptr<Process>> spareDevicesAndPlayers() {
    addSink("headphones");
    addSource("headset", "headsetfeed");
    std::vector<std::unique_ptr<Process>> players;
    players.push_back(play("speaker", 440, 20));
    players.push_back(play("micsink", 1000, 20));
    players.push_back(play("headphones", 660, 20));
    playing({players[0].get(), players[1].get(), players[2].get()}, env());
    return players;
  }
  // A new input device that hears whatever plays into `feed`.
  void addSource(const std::string& name, const std::string& feed) {
    addSink(feed);
    pactl({"load-module", "module-remap-source", "master=" + feed + ".monitor", "source_name=" + name, "rate=48000",
           "source_properties=device.description=" + name});
  }
};

// User and system CPU time a process has used so far.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// Samples of a decoded track from `from` seconds on.
std::vector<float> after(const std::vector<float>& samples, double from) {
  const auto start = std::min(samples.size(), std::size_t(from * kRate));
  return {samples.begin() + std::ptrdiff_t(start), samples.end()};
}

std::vector<float> before(const std::vector<float>& samples, double until) {
  return {samples.begin(), samples.begin() + std::ptrdiff_t(std::min(samples.size(), std::size_t(until * kRate)))};
}

// Runs a recorder on the desktop, with `change` done `changeAt` seconds in,
// for `seconds` in all; gives the recorder with its events, and the seconds
// from "started" to the change.
struct Session {
  std::unique_ptr<Recorder> rec;
  double changedAfter = 0;
};

Session recordThrough(Desktop& desktop, const std::string& name, std::vector<std::string> extra, double changeAt,
                      double seconds, const std::function<void()>& change) {
  Session result;
  result.rec = std::make_unique<Recorder>(scratch(name), extra, desktop.env());
  json started = result.rec->until("started");
  result.rec->recordFor(std::chrono::milliseconds(std::lround(changeAt * 1000)));
  result.changedAfter = now() - started["started"].get<double>();
  change();
  result.rec->recordFor(std::chrono::milliseconds(std::lround((seconds - changeAt) * 1000)));
  result.rec->stop();
  result.rec->until("done");
  EXPECT_EQ(result.rec->finish(), 0) << result.rec->process->err();
  return result;
}

// Both tracks as long as the wall-clock time they cover, from their
// starts to the stop.
void expectOnTime(Recorder& rec, double tolerance) {
  json done = rec.events.back();
  for (const char* track : {"mic", "system"}) {
    ASSERT_TRUE(done[track].is_object()) << track;
    const double start = done[track]["start"];
    const double length = double(decodeMono(rec.dir / (std::string(track) + ".m4a"), kRate).size()) / kRate;
    EXPECT_NEAR(length, rec.stoppedAt - start, tolerance) << track << " keeps the wall clock";
  }
}

}  // namespace

TEST(RecordDevices, ANamedOutputThatGoesAwayEndsTheSystemTrackAndNeverCapturesTheMicrophone) {
  Desktop desktop;
  // The server moves the streams of a device that goes away to the default
  // one; that must not be the microphone's feed here.
  desktop.addSink("headphones");
  desktop.pactl({"set-default-sink", "headphones"});
  auto call = desktop.play("speaker", 440, 20);
  auto voice = desktop.play("micsink", 1000, 20);
  playing({call.get(), voice.get()}, desktop.env());
  Session session = recordThrough(desktop, "output-gone", {"--output", "speaker"}, 1.5, 4, [&] {
    desktop.pactl({"unload-module", desktop.module("sink_name=speaker")});
  });
  const std::string badDevice = std::to_string(0x21646576);  // '!dev'
  EXPECT_NE(std::find(session.rec->events.begin(), session.rec->events.end(),
                      json({{"error", "system audio capture failed (" + badDevice + ")"}})),
            session.rec->events.end());
  auto system = decodeMono(session.rec->dir / "system.m4a", kRate);
  EXPECT_GT(toneShare(before(system, session.changedAfter - 0.3), kRate, 440), 0.8);
  auto later = after(system, session.changedAfter + 0.3);
  EXPECT_LT(toneShare(later, kRate, 1000), 0.05) << "the system track never takes the microphone's sound";
  EXPECT_GT(later.size(), std::size_t(2 * kRate)) << "silence keeps the track going";
  EXPECT_GT(toneShare(after(decodeMono(session.rec->dir / "mic.m4a", kRate), session.changedAfter + 0.3), kRate, 1000),
            0.8)
      << "the microphone goes on";
  expectOnTime(*session.rec, 0.15);
}

TEST(RecordDevices, AMicrophoneThatGoesAwayNeverCapturesTheSystemAudio) {
  Desktop desktop;
  auto call = desktop.play("speaker", 440, 20);
  auto voice = desktop.play("micsink", 1000, 20);
  playing({call.get(), voice.get()}, desktop.env());
  Session session = recordThrough(desktop, "mic-gone", {}, 1.5, 4, [&] {
    desktop.pactl({"unload-module", desktop.module("source_name=microphone")});
  });
  EXPECT_TRUE(session.rec->count("error") >= 1) << "the loss is reported";
  auto mic = decodeMono(session.rec->dir / "mic.m4a", kRate);
  EXPECT_GT(toneShare(before(mic, session.changedAfter - 0.3), kRate, 1000), 0.8);
  auto later = after(mic, session.changedAfter + 0.3);
  EXPECT_LT(toneShare(later, kRate, 440), 0.05) << "the microphone track never takes an output's sound";
  EXPECT_GT(later.size(), std::size_t(2 * kRate));
  expectOnTime(*session.rec, 0.15);
}

TEST(RecordDevices, WithoutNamedDevicesTheTracksFollowTheDefaults) {
  Desktop desktop;
  auto players = desktop.spareDevicesAndPlayers();
  auto talk = desktop.play("headsetfeed", 1500, 20);
  // The server moves the streams of the old default output to the new one
  // (the call's 440 Hz joins the 660 Hz there); the system track takes what
  // the new default plays, both. A stream started on the old output after
  // the switch stays there (880 Hz): the system track must not carry it, or
  // the old output's capture is still running beside the new one.
  std::unique_ptr<Process> left;
  Session session = recordThrough(desktop, "defaults", {}, 1.5, 4, [&] {
    desktop.pactl({"set-default-sink", "headphones"});
    desktop.pactl({"set-default-source", "headset"});
    left = desktop.play("speaker", 880, 20);
  });
  EXPECT_NE(std::find(session.rec->events.begin(), session.rec->events.end(),
                      json({{"source", "all"}, {"output", "headphones"}})),
            session.rec->events.end())
      << "the host hears of the new output";
  EXPECT_NE(std::find(session.rec->events.begin(), session.rec->events.end(), json({{"mic_device", "headset"}})),
            session.rec->events.end())
      << "and of the new microphone";
  auto system = decodeMono(session.rec->dir / "system.m4a", kRate);
  auto mic = decodeMono(session.rec->dir / "mic.m4a", kRate);
  EXPECT_GT(toneShare(before(system, session.changedAfter - 0.3), kRate, 440), 0.8);
  EXPECT_LT(toneShare(before(system, session.changedAfter - 0.3), kRate, 660), 0.05);
  EXPECT_GT(toneShare(after(system, session.changedAfter + 0.5), kRate, 660), 0.4) << "the new default output";
  EXPECT_GT(toneShare(after(system, session.changedAfter + 0.5), kRate, 440), 0.4) << "the call, moved there";
  EXPECT_LT(toneShare(after(system, session.changedAfter + 0.5), kRate, 880), 0.05) << "never the old output";
  EXPECT_GT(toneShare(before(mic, session.changedAfter - 0.3), kRate, 1000), 0.8);
  EXPECT_GT(toneShare(after(mic, session.changedAfter + 0.5), kRate, 1500), 0.8) << "the new default input";
  expectOnTime(*session.rec, 0.15);
}

TEST(RecordDevices, NamedDevicesAreKeptWhenTheDefaultsChange) {
  Desktop desktop;
  auto players = desktop.spareDevicesAndPlayers();
  // The call's stream moves with the default; a new one plays on the
  // speaker the recording named.
  std::unique_ptr<Process> second;
  Session session = recordThrough(desktop, "named", {"--output", "speaker", "--mic", "microphone"}, 1.5, 3.5, [&] {
    desktop.pactl({"set-default-sink", "headphones"});
    desktop.pactl({"set-default-source", "headset"});
    second = desktop.play("speaker", 880, 20);
  });
  EXPECT_EQ(session.rec->count("mic_device"), 1);
  EXPECT_EQ(session.rec->count("source"), 1);
  auto system = after(decodeMono(session.rec->dir / "system.m4a", kRate), session.changedAfter + 0.5);
  EXPECT_GT(toneShare(system, kRate, 880), 0.8) << "still the speaker";
  EXPECT_LT(toneShare(system, kRate, 660), 0.05) << "never the new default";
  EXPECT_GT(toneShare(after(decodeMono(session.rec->dir / "mic.m4a", kRate), session.changedAfter + 0.3), kRate, 1000),
            0.8);
}

TEST(RecordDevices, AServerThatDiesAndComesBackIsReportedBridgedWithSilenceAndCapturedAgain) {
  Desktop desktop;
  auto call = desktop.play("speaker", 440, 30);
  auto voice = desktop.play("micsink", 1000, 30);
  playing({call.get(), voice.get()}, desktop.env());
  Recorder rec(scratch("restart"), {}, desktop.env());
  json started = rec.until("started");
  rec.recordFor(1500ms);
  desktop.server.stop();  // the players die with it
  const double lostAt = now() - started["started"].get<double>();
  const double cpuBefore = cpuSeconds(rec.process->pid());
  rec.recordFor(2000ms);
  const double awayCpu = cpuSeconds(rec.process->pid()) - cpuBefore;
  desktop.server.start();
  const double backAt = now() - started["started"].get<double>();
  call = desktop.play("speaker", 440, 30);
  voice = desktop.play("micsink", 1000, 30);
  json resumed = rec.until("mic_device", 5s);
  const double capturedAgainAfter = now() - started["started"].get<double>() - backAt;
  rec.recordFor(2500ms);
  rec.stop();
  rec.until("done");
  EXPECT_EQ(rec.finish(), 0) << rec.process->err();

  const std::string notRunning = std::to_string(0x73746F70);  // 'stop'
  EXPECT_EQ(rec.count("done"), 1);
  for (const char* error : {"microphone failed (", "system audio capture failed ("})
    EXPECT_NE(std::find(rec.events.begin(), rec.events.end(), json({{"error", error + notRunning + ")"}})),
              rec.events.end())
        << error;
  EXPECT_LT(capturedAgainAfter, 2.0) << "captured again soon after the server's return";
  EXPECT_LT(awayCpu, 0.3) << "no busy loop while the server is away";
  auto mic = decodeMono(rec.dir / "mic.m4a", kRate);
  auto system = decodeMono(rec.dir / "system.m4a", kRate);
  EXPECT_GT(toneShare(before(mic, lostAt - 0.3), kRate, 1000), 0.8);
  EXPECT_GT(toneShare(after(mic, backAt + 1.5), kRate, 1000), 0.8) << "the same source again";
  EXPECT_GT(toneShare(after(system, backAt + 1.5), kRate, 440), 0.8);
  expectOnTime(rec, 0.15);
}

// As the loss of a server was found to abort the recorder: the default
// output switched as fast as pactl can while the server is killed, then
// started again, a few times over. Every time, the recorder goes on, and
// it ends with its final event.
TEST(RecordDevices, AServerKilledWhileTheDefaultsChangeNeverEndsTheRecorder) {
  Desktop desktop;
  auto call = desktop.play("speaker", 440, 30);
  Recorder rec(scratch("killed-while-switching"), {}, desktop.env());
  rec.until("started");
  for (int round = 0; round < 4; ++round) {
    std::atomic<bool> switching{true};
    std::thread switcher([&] {
      for (int i = 0; switching; ++i) run({"pactl", "set-default-sink", i % 2 ? "speaker" : "micsink"}, desktop.env());
    });
    rec.recordFor(std::chrono::milliseconds(400 + 150 * round));
    desktop.server.crash();
    switching = false;
    switcher.join();
    desktop.server.start();
    call = desktop.play("speaker", 440, 30);
    rec.recordFor(700ms);
    ASSERT_TRUE(rec.process->running()) << "ended in round " << round << ": " << rec.process->err();
  }
  rec.stop();
  json done = rec.until("done");
  EXPECT_EQ(rec.finish(), 0) << rec.process->err();
  EXPECT_TRUE(done["system"].is_object());
  EXPECT_GT(decodeMono(rec.dir / "system.m4a", kRate).size(), std::size_t(kRate));
}

TEST(RecordControl, ANonBlockingStandardInputIsNotTheEndOfIt) {
  fs::path dir = scratch("nonblocking");
  Process rec({kRecorder, "record", dir.string()}, {{}, true, true, false, true});
  auto line = rec.readLine(10s);
  while (line && line->find("started") == std::string::npos) line = rec.readLine(10s);
  ASSERT_TRUE(line);
  // Still recording: no input yet is no end of input.
  for (auto until = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < until;) {
    if (auto more = rec.readLine(100ms)) {
      EXPECT_EQ(more->find("\"done\""), std::string::npos) << *more;
    }
  }
  rec.closeStdin();
  EXPECT_EQ(rec.wait(), 0);
  EXPECT_NE(rec.out().find("\"done\""), std::string::npos);
}

// A host that repeats its stop or pause signal every millisecond until the
// recorder has gone: once "done" is written the exit status is 0, and
// nothing follows the final event.
TEST(RecordControl, SignalsRepeatedAroundTheEndNeverKillTheRecorder) {
  struct Case {
    const char* what;
    int repeated;
    bool stopByInput;  // else the repeated SIGTERM itself stops it
  } cases[] = {
      {"SIGTERM", SIGTERM, false}, {"SIGINT", SIGINT, false}, {"SIGUSR1", SIGUSR1, true}, {"SIGUSR2", SIGUSR2, true}};
  for (const auto& c : cases) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(c.what) + " round " + std::to_string(round));
      Recorder rec(scratch("repeated"));
      rec.until("started");
      // Through a descriptor of the process itself, so that a signal sent
      // after it has been reaped can reach no other.
      const int pidfd = int(::syscall(SYS_pidfd_open, rec.process->pid(), 0));
      ASSERT_GE(pidfd, 0);
      std::atomic<bool> ended{false};
      std::thread host([&] {
        while (!ended && ::syscall(SYS_pidfd_send_signal, pidfd, c.repeated, nullptr, 0) == 0)
          std::this_thread::sleep_for(1ms);
      });
      if (c.stopByInput) rec.process->closeStdin();
      const int status = rec.finish();
      ended = true;
      host.join();
      ::close(pidfd);
      EXPECT_EQ(status, 0);
      ASSERT_FALSE(rec.events.empty());
      EXPECT_TRUE(rec.events.back().contains("done")) << rec.events.back();
      EXPECT_EQ(rec.count("done"), 1);
    }
  }
}

// ---- device clocks ----

namespace {

const std::string kPacedPipe = PACED_PIPE;

// The frequency of a steady tone in samples[from, to), from its rising zero
// crossings (interpolated between samples).
double frequencyOf(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, samples.size()); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * kRate / (last - first) : 0;
}

}  // namespace

// A microphone 0.5% fast and one 0.5% slow, and an output 0.5% fast, each a
// pipe device of the server that the test runs at that pace: recorded for
// 20 s (100 ms of drift uncorrected), every track covers the wall time from
// its start to the stop within 20 ms, the tracks of a recording end within
// 20 ms of each other, and a microphone's steady tone keeps its frequency
// (within 0.1%) with no sample-to-sample step beyond the tone's own. A
// decoded AAC track is whole frames of 1024 samples (the last one padded),
// so lengths are judged to 20 ms beyond that. PipeWire runs a pipe device on
// its own graph's clock (what the pipe cannot take is dropped, what it does
// not get underruns): there every device is on time, and the tracks must
// stay whole, the underruns not breaking them.
TEST(RecordClocks, TracksKeepTheWallClockWhenADevicesClockRunsFastOrSlow) {
  const bool onPipeWire = environment("ZEM_SOUND_SERVER") == "pipewire";
  // On PipeWire the pipes' drops and underruns come as the machine's load
  // has it: there the tracks are only held to stay whole.
  const double kWithin = onPipeWire ? 0.1 : 0.02 + 1024.0 / kRate;
  Desktop desktop;
  ScratchDir pipes("zem-paced");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::unique_ptr<Recorder> rec;
  } cases[] = {{"fastmic", {"--mic", "fastmic"}, nullptr},
               {"slowmic", {"--mic", "slowmic"}, nullptr},
               {"fastout", {"--output", "fastout"}, nullptr}};
  std::vector<std::unique_ptr<Process>> devices;
  for (auto [name, rate] : {std::pair{"fastmic", 48240}, std::pair{"slowmic", 47760}}) {
    const std::string fifo = (pipes.path() / name).string();
    desktop.pactl({"load-module", "module-pipe-source", std::string("source_name=") + name, "file=" + fifo,
                   "rate=48000", "channels=1", "format=float32le"});
    devices.push_back(std::make_unique<Process>(
        std::vector<std::string>{kPacedPipe, "feed", fifo, std::to_string(rate), "1000", "40"},
        Process::Options{{}, false, false}));
    // Read as a sound card's driver would, so that the pipe never backs up.
    devices.push_back(std::make_unique<Process>(
        std::vector<std::string>{"parec", std::string("--device=") + name, "--latency-msec=10", "--raw"},
        Process::Options{desktop.env("org.zembra.testbench.clock"), false, false}));
  }
  const std::string outFifo = (pipes.path() / "fastout").string();
  desktop.pactl({"load-module", "module-pipe-sink", "sink_name=fastout", "file=" + outFifo, "rate=48000", "channels=2",
                 "format=float32le"});
  devices.push_back(std::make_unique<Process>(std::vector<std::string>{kPacedPipe, "drain", outFifo, "48240", "40"},
                                              Process::Options{{}, false, false}));
  auto call = desktop.play("fastout", 440, 40);
  auto voice = desktop.play("micsink", 1000, 40);
  playing({call.get(), voice.get()}, desktop.env());

  for (auto& c : cases)
    c.rec = std::make_unique<Recorder>(scratch(std::string("clock-") + c.name), c.options, desktop.env());
  for (auto& c : cases) c.rec->until("started");
  cases[0].rec->recordFor(20s);
  for (auto& c : cases) c.rec->stop();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder& rec = *c.rec;
    rec.until("done");
    ASSERT_EQ(rec.finish(), 0) << rec.process->err();
    json done = rec.events.back();
    double ends[2] = {0, 0};
    int k = 0;
    for (const char* track : {"mic", "system"}) {
      ASSERT_TRUE(done[track].is_object()) << track;
      const double start = done[track]["start"];
      const auto samples = decodeMono(rec.dir / (std::string(track) + ".m4a"), kRate);
      const double length = double(samples.size()) / kRate;
      EXPECT_NEAR(length, rec.stoppedAt - start, kWithin) << track << " covers its wall time";
      ends[k++] = start + length;
      if (std::string(track) == "mic" && std::string(c.name) != "fastout" && !onPipeWire) {
        // The tone as the wall clock heard it, once the correction has
        // settled: one frequency over the rest of the track.
        EXPECT_NEAR(frequencyOf(samples, 10 * kRate, samples.size() - kRate), 1000, 1.0);
        float jump = 0;
        for (std::size_t i = kRate / 2; i + 1 < samples.size() - kRate / 2; ++i)
          jump = std::max(jump, std::fabs(samples[i + 1] - samples[i]));
        EXPECT_LT(jump, 1.5 * 2 * std::acos(-1.0) * 1000 * 0.5 / kRate) << "no step beyond the tone's own";
      }
    }
    EXPECT_NEAR(ends[0], ends[1], kWithin) << "the tracks end together";
  }
}
