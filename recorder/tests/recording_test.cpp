// Recording set-up, control and stop against the simulated sound platform.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "recording.h"
#include "sim/sim_clock.h"
#include "sim/sim_sound_server.h"

using namespace zem;
using namespace zem::recorder;
using sim::SimSoundServer;
using namespace std::chrono_literals;

namespace {

const std::string kTapRefused =
    "); allow Zembra under System Settings > Privacy & Security > Screen & System Audio Recording";

std::string number(SoundStatus status) { return std::to_string(static_cast<std::int32_t>(status)); }

// Lines written from any thread, kept in order of arrival.
struct Lines {
  std::mutex mutex;
  std::vector<Event> events;
  LineSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      events.push_back(Event::parse(line));
    };
  }
  std::vector<Event> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  // The events without levels.
  std::vector<Event> withoutLevels() {
    std::vector<Event> kept;
    for (auto& e : snapshot())
      if (!e.contains("sys")) kept.push_back(e);
    return kept;
  }
};

// A machine with a speaker (the default output), headphones, a microphone
// (the default input, mono at 44.1 kHz), a USB microphone (stereo) and a
// call application playing.
struct Machine {
  SimSoundServer server;
  Machine() {
    server.addDevice("speaker", "Speaker", Direction::output);
    server.addDevice("headphones", "Headphones", Direction::output);
    server.addDevice("mic", "Microphone", Direction::input, 44100, 1);
    server.addDevice("usb-mic", "USB Microphone", Direction::input, 48000, 2);
    server.addClient(700, "us.zoom.xos", true, true, {"mic", "speaker"});
    server.setDefaultOutput("speaker");
    server.setDefaultInput("mic");
  }
};

// The capture running on `device`, if there is one.
std::optional<CaptureRequest> captureOn(SimSoundServer& server, const std::string& device) {
  for (const CaptureRequest& request : server.running())
    if (request.device == device) return request;
  return std::nullopt;
}

std::filesystem::path scratch(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("zem-recording-" + std::to_string(getpid())) / name;
  std::filesystem::remove_all(dir);
  return dir;
}

RecordOptions optionsFor(const std::string& name) {
  RecordOptions options;
  options.directory = scratch(name);
  return options;
}

// Set-up reads the clock once, for "started".
sim::SimClock setUpClock;

std::vector<Event> setUpEvents(SimSoundServer& server, const RecordOptions& options, Recording& recording) {
  Lines lines;
  setUp(recording, server, setUpClock, lines.sink(), options);
  return lines.snapshot();
}

}  // namespace

TEST(RecordingSetUp, EverythingWorks) {
  Machine m;
  Recording r;
  auto events = setUpEvents(m.server, optionsFor("works"), r);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], Event({{"source", "all"}, {"output", "speaker"}}));
  EXPECT_EQ(events[1], Event({{"mic_device", "mic"}}));
  EXPECT_TRUE(events[2]["started"].is_number_float());
  EXPECT_EQ(events[2]["started"].get<double>(), r.startedAt);
  EXPECT_EQ(r.startedAt, setUpClock.now());
  EXPECT_TRUE(std::filesystem::is_directory(r.directory));
  EXPECT_FALSE(std::filesystem::exists(r.directory / "mic.m4a"));  // files come with the first buffer

  // Everything the speaker plays, in stereo at its rate; the microphone as
  // it is. The system audio is started first.
  EXPECT_EQ(m.server.calls(), (std::vector<std::string>{"start speaker", "start mic"}));
  auto system = captureOn(m.server, "speaker");
  ASSERT_TRUE(system);
  EXPECT_FALSE(system->onlyProcesses);
  EXPECT_EQ(system->rate, 48000);
  EXPECT_EQ(system->channels, 2u);
  auto mic = captureOn(m.server, "mic");
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->rate, 44100);
  EXPECT_EQ(mic->channels, 1u);
  EXPECT_EQ(r.micDevice, "mic");
  r.writeQueue.reset();
}

TEST(RecordingSetUp, ChoiceOfSystemAudio) {
  struct Case {
    const char* what;
    std::vector<std::string> apps;
    std::optional<std::string> output;
    bool note;
    Event source;
    std::set<std::int32_t> processes;  // only these; none: everything
  } cases[] = {
      {"no list", {}, std::nullopt, false, {{"source", "all"}, {"output", "speaker"}}, {}},
      {"no list, an output", {}, "headphones", false, {{"source", "output"}, {"output", "headphones"}}, {}},
      {"nothing matches", {"com.microsoft.teams"}, std::nullopt, true, {{"source", "all"}, {"output", "speaker"}}, {}},
      {"nothing matches, an output",
       {"com.microsoft.teams"},
       "headphones",
       true,
       {{"source", "output"}, {"output", "headphones"}},
       {}},
      {"a match", {"us.zoom"}, std::nullopt, false, {{"source", "apps"}, {"output", "speaker"}}, {700}},
      {"a match and an output",
       {"com.x", "us.zoom.xos"},
       "headphones",
       false,
       {{"source", "apps"}, {"output", "headphones"}},
       {700}},
      // An output that names no device falls back to the default one.
      {"unknown output", {}, "Speaker", false, {{"source", "output"}, {"output", "speaker"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    Recording r;
    RecordOptions options = optionsFor("choice");
    options.apps = c.apps;
    options.outputUID = c.output;
    auto events = setUpEvents(m.server, options, r);
    std::size_t at = 0;
    if (c.note) {
      EXPECT_EQ(events.at(at++), Event({{"note", callAppSilentNote}}));
    }
    EXPECT_EQ(events.at(at), c.source);
    auto system = captureOn(m.server, c.source["output"]);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->onlyProcesses, !c.processes.empty());
    EXPECT_EQ(system->processes, c.processes);
    r.writeQueue.reset();
  }
}

TEST(RecordingSetUp, TheCallApplicationsProcessesAreAllTakenAndOnlyThoseThatSayWhoTheyAre) {
  Machine m;
  m.server.addClient(701, "us.zoom.xos", false, true);   // a second process of the call application
  m.server.addClient(0, "us.zoom.helper", false, true);  // one that does not say which process it is
  m.server.addClient(702, "us.zoomer", false, true);     // a longer word matches too
  m.server.addClient(703, "", false, true);              // no application ID: never matched
  Recording r;
  RecordOptions options = optionsFor("processes");
  options.apps = {"us.zoom", ""};
  setUpEvents(m.server, options, r);
  auto system = captureOn(m.server, "speaker");
  ASSERT_TRUE(system);
  EXPECT_EQ(system->processes, (std::set<std::int32_t>{700, 701, 702}));
  r.writeQueue.reset();
}

TEST(RecordingSetUp, NoOutputDeviceAtAll) {
  SimSoundServer server;
  server.addDevice("mic", "Mic", Direction::input);
  server.setDefaultInput("mic");
  Recording r;
  auto events = setUpEvents(server, optionsFor("nooutput"), r);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.at(0), Event({{"source", "all"}, {"output", ""}}));
  EXPECT_EQ(events.at(1),
            Event({{"error", "system audio tap failed (" + number(SoundStatus::noDevice) + kTapRefused}}));
  EXPECT_EQ(events.at(2), Event({{"mic_device", "mic"}}));
  r.writeQueue.reset();
}

TEST(RecordingSetUp, EveryFailureHasItsEventAndTheRestGoesOn) {
  struct Case {
    const char* what;
    std::function<void(Machine&)> arrange;
    std::vector<Event> want;  // between "source" and "started"
  } cases[] = {
      {"no server",
       [](Machine& m) { m.server.lose(); },
       {{{"error", "system audio tap failed (" + number(SoundStatus::noServer) + kTapRefused}},
        {{"error", "no microphone"}}}},
      {"the output's capture refused",
       [](Machine& m) { m.server.refuse("speaker", SoundStatus::refused); },
       {{{"error", "system audio capture failed (2003329396)"}}, {{"mic_device", "mic"}}}},
      {"the output's format unusable",
       [](Machine& m) {
         m.server.unplug("speaker");
         m.server.addDevice("speaker", "Speaker", Direction::output, 0);
         m.server.setDefaultOutput("speaker");
       },
       {{{"mic_device", "mic"}}}},
      {"no default input", [](Machine& m) { m.server.setDefaultInput(""); }, {{{"error", "no microphone"}}}},
      {"an output as the default input",
       [](Machine& m) { m.server.setDefaultInput("speaker"); },
       {{{"error", "no microphone"}}}},
      {"the microphone's format unusable",
       [](Machine& m) {
         m.server.unplug("mic");
         m.server.addDevice("mic", "Microphone", Direction::input, 44100, 0);
         m.server.setDefaultInput("mic");
       },
       {{{"error", "no microphone"}}}},
      {"the microphone's capture refused",
       [](Machine& m) { m.server.refuse("mic", SoundStatus::unsupportedFormat); },
       {{{"mic_device", "mic"}}, {{"error", "microphone failed (560226676)"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    c.arrange(m);
    Recording r;
    auto events = setUpEvents(m.server, optionsFor("failures"), r);
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(events.front().contains("source"));
    EXPECT_TRUE(events.back().contains("started"));
    EXPECT_EQ(std::vector<Event>(events.begin() + 1, events.end() - 1), c.want);
    r.writeQueue.reset();
  }
}

TEST(RecordingSetUp, MicrophoneChoice) {
  Machine m;
  Recording r;
  RecordOptions options = optionsFor("mic");
  options.micUID = "usb-mic";
  auto events = setUpEvents(m.server, options, r);
  EXPECT_EQ(events.at(1), Event({{"mic_device", "usb-mic"}}));
  EXPECT_EQ(r.micDevice, "usb-mic");
  EXPECT_EQ(captureOn(m.server, "usb-mic")->channels, 2u);
  r.writeQueue.reset();

  Machine other;
  Recording unknown;
  options = optionsFor("mic-unknown");
  options.micUID = "USB-MIC";  // names nothing: the default input, without a word
  events = setUpEvents(other.server, options, unknown);
  EXPECT_EQ(events.at(1), Event({{"mic_device", "mic"}}));
  unknown.writeQueue.reset();
}

namespace {

// A recording set up and running its control on a main loop of its own,
// on simulated time: `clock.advance()` moves it.
struct Running {
  Machine m;
  Lines lines;
  Recording r;
  sim::SimClock clock;
  std::shared_ptr<MainLoop> loop = std::make_shared<MainLoop>();
  std::thread main;

  explicit Running(const std::string& name, std::function<void(Machine&)> arrange = {},
                   std::function<void(RecordOptions&)> options = {}, RecordingClock* realTime = nullptr) {
    if (arrange) arrange(m);
    RecordOptions chosen = optionsFor(name);
    if (options) options(chosen);
    setUp(r, m.server, realTime ? *realTime : clock, lines.sink(), chosen);
    startControl(r, m.server, lines.sink(), loop, -1);
    watchDevices(r, m.server, lines.sink(), *loop);
    main = std::thread([this] { loop->run(); });
  }
  // A notice from the server, and its handling on the main loop.
  void change(SoundChange change) {
    m.server.notify(change);
    settle();
  }
  // Whatever the server's last doings posted to the main loop has run.
  void settle() {
    onMain([] {});
    onMain([] {});
  }
  ~Running() { stopNow(); }
  // As the host's stop triggers do: on the main loop.
  void stopNow() {
    if (main.joinable()) {
      loop->post([this] { stop(r, m.server, lines.sink(), *loop); });
      main.join();
    }
  }
  // Runs something on the main loop and waits for it.
  void onMain(std::function<void()> work) {
    std::promise<void> done;
    loop->post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }
  void drainWriteQueue() {
    r.writeQueue->sync([] {});
  }
};

}  // namespace

TEST(RecordingRun, BuffersReachTheTracksAndStopSummarisesThem) {
  Running run("run");
  // Ten chunks of each capture: the system audio is stereo at 48 kHz, the
  // microphone mono at 44.1 kHz.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(run.m.server.deliver("speaker", 480, 0.25f), 1);
    ASSERT_EQ(run.m.server.deliver("mic", 441, -0.5f), 1);
  }
  run.drainWriteQueue();
  EXPECT_EQ(run.r.systemWriter->frames, 4800);
  EXPECT_EQ(run.r.micWriter->frames, 4410);
  EXPECT_NEAR(run.r.systemWriter->firstAt, run.r.startedAt, 1.0);

  // Levels report the peaks since the last report, then start again.
  run.clock.advance(600ms);
  run.stopNow();
  auto all = run.lines.snapshot();
  std::vector<Event> levels;
  for (auto& e : all)
    if (e.contains("sys")) levels.push_back(e);
  ASSERT_EQ(levels.size(), 2u) << "one every 0.25 s";
  EXPECT_DOUBLE_EQ(levels.front()["sys"].get<double>(), 0.25);
  EXPECT_DOUBLE_EQ(levels.front()["mic"].get<double>(), 0.5);
  EXPECT_EQ(levels.back(), Event({{"mic", 0.0}, {"sys", 0.0}}));

  const Event& done = all.back();
  EXPECT_EQ(done["done"], true);
  EXPECT_EQ(done["started"].get<double>(), run.r.startedAt);
  EXPECT_EQ(done["mic"],
            Event({{"path", (run.r.directory / "mic.m4a").string()}, {"start", run.r.micWriter->firstAt}}));
  EXPECT_EQ(done["system"],
            Event({{"path", (run.r.directory / "system.m4a").string()}, {"start", run.r.systemWriter->firstAt}}));
  EXPECT_TRUE(std::filesystem::file_size(run.r.directory / "system.m4a") > 0);

  // The teardown order: the microphone, then the system audio.
  EXPECT_EQ(run.m.server.calls(), (std::vector<std::string>{"start speaker", "start mic", "stop mic", "stop speaker"}));
  EXPECT_TRUE(run.m.server.running().empty());
}

TEST(RecordingRun, PauseDropsBuffersAndEverySignalWritesItsEvent) {
  Running run("pause");
  run.m.server.deliver("mic", 441, 0.1f);
  setPaused(run.r, run.lines.sink(), true);
  setPaused(run.r, run.lines.sink(), true);
  run.m.server.deliver("mic", 441, 0.9f);
  run.drainWriteQueue();
  EXPECT_EQ(run.r.micWriter->frames, 441);
  EXPECT_FLOAT_EQ(run.r.micWriter->peak, 0.1f);
  setPaused(run.r, run.lines.sink(), false);
  setPaused(run.r, run.lines.sink(), false);
  run.m.server.deliver("mic", 441, 0.2f);
  run.drainWriteQueue();
  EXPECT_EQ(run.r.micWriter->frames, 882);
  run.stopNow();
  std::vector<Event> paused;
  for (auto& e : run.lines.snapshot())
    if (e.contains("paused")) paused.push_back(e);
  EXPECT_EQ(paused,
            (std::vector<Event>{{{"paused", true}}, {{"paused", true}}, {{"paused", false}}, {{"paused", false}}}));
}

TEST(RecordingRun, APauseBeforeTheFirstBufferDelaysTheTrackStart) {
  Running run("latestart");
  setPaused(run.r, run.lines.sink(), true);
  // The device goes on at its pace through the pause.
  for (int i = 0; i < 5; ++i) {
    run.m.server.deliver("mic", 441, 0.1f);
    run.clock.advance(10ms);
  }
  run.drainWriteQueue();
  double resumedAt = run.clock.now();
  setPaused(run.r, run.lines.sink(), false);
  run.m.server.deliver("mic", 441, 0.1f);
  run.drainWriteQueue();
  EXPECT_GT(run.r.micWriter->firstAt, resumedAt - 0.011);  // this buffer's own time, less its 10 ms
}

TEST(RecordingRun, AFirstBufferHandedOverLateStillGivesTheTimeTheTrackBegan) {
  // The capture began at `began`, but its thread ran only 150 ms later (a
  // busy machine) and took the fifteen 10 ms buffers waiting, then each on
  // time: the track's start is when its first frame was captured.
  Running run("lateturn");
  const double began = run.clock.now();
  run.clock.advance(150ms);
  for (int i = 0; i < 15; ++i) ASSERT_EQ(run.m.server.deliver("mic", 441, 0.1f), 1);
  for (int i = 0; i < 10; ++i) {
    run.clock.advance(10ms);
    ASSERT_EQ(run.m.server.deliver("mic", 441, 0.1f), 1);
  }
  run.drainWriteQueue();
  EXPECT_NEAR(run.r.micWriter->firstAt, began, 0.001);
}

TEST(RecordingRun, NothingCapturedEndsWithBothTracksNull) {
  Running run("nothing", [](Machine& m) { m.server.lose(); });
  run.stopNow();
  auto events = run.lines.withoutLevels();
  EXPECT_EQ(events.back(),
            Event({{"done", true}, {"started", run.r.startedAt}, {"mic", nullptr}, {"system", nullptr}}));
  // Nothing was started, so nothing is stopped.
  EXPECT_TRUE(run.m.server.calls().empty());
}

TEST(RecordingRun, ASecondStopAddsNothing) {
  Running run("twice");
  run.onMain([&] { stop(run.r, run.m.server, run.lines.sink(), *run.loop); });
  run.main.join();
  auto first = run.lines.snapshot();
  auto calls = run.m.server.calls();
  // The second stop, on the loop again (here on this thread).
  run.loop->post([&] {
    stop(run.r, run.m.server, run.lines.sink(), *run.loop);
    run.loop->stop();
  });
  run.loop->context().restart();
  run.loop->run();
  EXPECT_EQ(run.lines.snapshot(), first);
  EXPECT_EQ(run.m.server.calls(), calls);
  EXPECT_TRUE(first.back().contains("done"));
}

TEST(RecordingRun, EmptyChunksPassUnseenAndChannelsAreAveraged) {
  Running run("chunks");
  EXPECT_EQ(run.m.server.deliver("mic", 0, 0.5f), 1);
  EXPECT_EQ(run.m.server.deliver("speaker", 0, 0.5f), 1);
  run.drainWriteQueue();
  EXPECT_EQ(run.r.micWriter->frames, 0);
  EXPECT_EQ(run.r.systemWriter->frames, 0);
  EXPECT_FALSE(std::filesystem::exists(run.r.directory / "mic.m4a"));
  run.m.server.deliver("speaker", 480, 0.75f);
  run.drainWriteQueue();
  EXPECT_EQ(run.r.systemWriter->frames, 480);
  EXPECT_FLOAT_EQ(run.r.systemWriter->peak, 0.75f);
}

// Both captures on capture threads of their own, at a device's pace, while
// the host pauses, resumes and stops: every hand-over between the capture
// threads, the write queue, the levels timer and the main loop happens for
// real (the ThreadSanitizer build runs this).
TEST(RecordingRun, CapturesOnTheirOwnThreadsMeetPauseLevelsAndStop) {
  auto system = systemClock();
  Running run("clocks", {}, {}, system.get());
  run.m.server.runClock("mic", 441, 0.5f, 10ms);
  run.m.server.runClock("speaker", 480, 0.25f, 10ms);
  std::this_thread::sleep_for(400ms);
  setPaused(run.r, run.lines.sink(), true);
  std::this_thread::sleep_for(100ms);
  setPaused(run.r, run.lines.sink(), false);
  std::this_thread::sleep_for(300ms);
  const double stopping = system->now();
  run.stopNow();
  const double stopped = system->now();
  const int cyclesAtStop = run.m.server.clockCycles();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(run.m.server.clockCycles(), cyclesAtStop) << "no chunk comes once its capture has stopped";
  run.m.server.stopClocks();

  auto all = run.lines.snapshot();
  ASSERT_FALSE(all.empty());
  const Event& done = all.back();
  ASSERT_TRUE(done.contains("done"));
  ASSERT_TRUE(done["mic"].is_object());
  ASSERT_TRUE(done["system"].is_object());
  EXPECT_GE(run.r.micWriter->frames, 441 * 40) << "about 70 cycles ran, less the pause";
  for (MonoWriter* writer : {run.r.micWriter.get(), run.r.systemWriter.get()}) {
    EXPECT_GE(writer->endAt, stopping) << "the track reaches the stop";
    EXPECT_LE(writer->endAt, stopped);
  }
  int levels = 0;
  for (auto& e : all)
    if (e.contains("sys")) {
      ++levels;
      EXPECT_LE(e["mic"].get<double>(), 0.5);
    }
  EXPECT_GE(levels, 2);
}

// ---- the recording through changes of devices and of the server ----

namespace {

std::vector<Event> newEvents(Lines& lines, std::size_t from) {
  auto all = lines.withoutLevels();
  return std::vector<Event>(all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end());
}

}  // namespace

TEST(RecordingChanges, AMicrophoneNotNamedFollowsTheDefaultInputAndANamedOneStays) {
  struct Case {
    const char* name;
    std::optional<std::string> mic;
    bool follows;
  } cases[] = {{"default", std::nullopt, true}, {"named", "mic", false}, {"unmatched", "gone", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Running run(std::string("follow-") + c.name, {}, [&](RecordOptions& o) { o.micUID = c.mic; });
    const std::size_t seen = run.lines.withoutLevels().size();
    run.m.server.setDefaultInput("usb-mic");
    run.change(SoundChange::defaults);
    if (c.follows) {
      EXPECT_EQ(newEvents(run.lines, seen), std::vector<Event>{Event({{"mic_device", "usb-mic"}})});
      EXPECT_EQ(run.r.micDevice, "usb-mic");
      ASSERT_EQ(run.m.server.deliver("usb-mic", 480, 0.5f), 1);
      EXPECT_EQ(run.m.server.deliver("mic", 441, 0.5f), 0) << "the old capture is gone";
      run.drainWriteQueue();
      EXPECT_EQ(run.r.micWriter->frames, 480);
    } else {
      EXPECT_TRUE(newEvents(run.lines, seen).empty());
      EXPECT_EQ(run.r.micDevice, "mic");
    }
  }
}

TEST(RecordingChanges, AnOutputNotNamedFollowsTheDefaultAndTheHostHearsOfIt) {
  Running run("follow-output", {}, [](RecordOptions& o) { o.apps = {"us.zoom"}; });
  const std::size_t seen = run.lines.withoutLevels().size();
  run.m.server.setDefaultOutput("headphones");
  run.change(SoundChange::defaults);
  EXPECT_EQ(newEvents(run.lines, seen), std::vector<Event>{Event({{"source", "apps"}, {"output", "headphones"}})});
  EXPECT_EQ(run.r.outputUID, "headphones");
  EXPECT_FALSE(captureOn(run.m.server, "speaker")) << "the old system capture is stopped";
  auto system = captureOn(run.m.server, "headphones");
  ASSERT_TRUE(system);
  EXPECT_EQ(system->processes, std::set<std::int32_t>{700}) << "still the call application's sound only";
  // A change that changes nothing for the tracks moves nothing.
  const auto calls = run.m.server.calls().size();
  run.change(SoundChange::devices);
  EXPECT_EQ(run.m.server.calls().size(), calls);
}

TEST(RecordingChanges, ANamedDeviceThatGoesAwayIsReportedItsTrackKeptOnTimeAndTakenUpWhenItReturns) {
  Running run("unplugged", {}, [](RecordOptions& o) { o.micUID = "usb-mic"; });
  ASSERT_EQ(run.r.micDevice, "usb-mic");
  run.m.server.deliver("usb-mic", 4800, 0.5f);  // the track has begun
  run.drainWriteQueue();
  const std::size_t seen = run.lines.withoutLevels().size();
  run.m.server.unplug("usb-mic");
  run.settle();
  EXPECT_EQ(newEvents(run.lines, seen),
            std::vector<Event>{Event({{"error", "microphone failed (" + number(SoundStatus::noDevice) + ")"}})});
  // Nothing is captured, yet the track keeps the wall clock with silence
  // (written 0.3 s behind it, where a returning capture cannot overtake it).
  run.drainWriteQueue();
  run.clock.advance(800ms);
  run.drainWriteQueue();
  const double covered = double(run.r.micWriter->frames) / 48000;
  EXPECT_NEAR(covered, 0.1 + 0.8 - 0.3, 0.001);
  EXPECT_NEAR(run.r.micWriter->endAt, run.clock.now() - 0.3, 0.001);

  // The same device again.
  const std::size_t gone = run.lines.withoutLevels().size();
  run.m.server.addDevice("usb-mic", "USB Microphone", Direction::input, 48000, 2);
  run.change(SoundChange::devices);
  EXPECT_EQ(newEvents(run.lines, gone), std::vector<Event>{Event({{"mic_device", "usb-mic"}})});
  EXPECT_TRUE(captureOn(run.m.server, "usb-mic"));
  run.stopNow();
  EXPECT_TRUE(run.lines.snapshot().back()["mic"].is_object());
}

TEST(RecordingChanges, AChunkHandedOverLateLeavesNoHoleAtAChangeAndTheTrackReachesTheStop) {
  // The speaker's audio on time for 100 ms, then a chunk its capture's
  // thread handed over 40 ms late (a busy machine), right before the
  // default output changes; the headphones' audio begins with the change.
  // The stop comes 30 ms after the last audio the server handed over.
  Running run("latechange");
  const double began = run.clock.now();
  for (int i = 0; i < 10; ++i) {
    run.clock.advance(10ms);
    ASSERT_EQ(run.m.server.deliver("speaker", 480, 0.5f), 1);
  }
  run.clock.advance(50ms);
  ASSERT_EQ(run.m.server.deliver("speaker", 480, 0.5f), 1);  // captured from 100 to 110 ms
  run.m.server.setDefaultOutput("headphones");
  run.change(SoundChange::defaults);
  run.clock.advance(10ms);
  ASSERT_EQ(run.m.server.deliver("headphones", 480, 0.5f), 1);  // from 150 to 160 ms
  run.drainWriteQueue();
  const MonoWriter& system = *run.r.systemWriter;
  EXPECT_NEAR(system.firstAt, began, 0.001);
  EXPECT_NEAR(double(system.frames) / 48000, 0.160, 0.001) << "40 ms of silence where no audio was captured";
  run.clock.advance(30ms);
  run.stopNow();
  EXPECT_NEAR(double(system.frames) / 48000, 0.190, 0.001) << "the track reaches the stop";
}

TEST(RecordingChanges, ACaptureThatEndsOnADeviceStillThereIsStartedAgain) {
  Running run("ended");
  run.m.server.deliver("mic", 4410, 0.5f);
  run.drainWriteQueue();
  const std::size_t seen = run.lines.withoutLevels().size();
  // The server ends the capture although the device stays (a device that
  // was reset, say): the same device is captured again.
  run.m.server.endCaptures("mic");
  run.settle();
  EXPECT_EQ(newEvents(run.lines, seen), std::vector<Event>{Event({{"mic_device", "mic"}})});
  EXPECT_EQ(run.m.server.deliver("mic", 441, 0.5f), 1);
}

TEST(RecordingChanges, ALostServerIsReportedForBothTracksAndItsReturnBringsThemBack) {
  Running run("server");
  run.m.server.deliver("mic", 4410, 0.5f);
  run.m.server.deliver("speaker", 4800, 0.5f);
  run.drainWriteQueue();
  const std::size_t seen = run.lines.withoutLevels().size();
  run.m.server.lose();
  run.settle();
  const std::string notRunning = number(SoundStatus::noServer);
  EXPECT_EQ(newEvents(run.lines, seen),
            (std::vector<Event>{Event({{"error", "system audio capture failed (" + notRunning + ")"}}),
                                Event({{"error", "microphone failed (" + notRunning + ")"}})}));
  EXPECT_FALSE(run.r.micCapture);
  EXPECT_FALSE(run.r.systemCapture);

  // It returns.
  const std::size_t lost = run.lines.withoutLevels().size();
  run.change(SoundChange::devices);  // nothing to be had yet: nothing more is said
  run.m.server.comeBack();
  run.settle();
  EXPECT_EQ(newEvents(run.lines, lost),
            (std::vector<Event>{Event({{"source", "all"}, {"output", "speaker"}}), Event({{"mic_device", "mic"}})}));
  EXPECT_TRUE(run.r.micCapture);
  EXPECT_TRUE(run.r.systemCapture);
}

TEST(RecordingChanges, ACaptureRefusedAtSetUpIsReportedOnceNotAtEveryChange) {
  Running run("refused", [](Machine& m) { m.server.refuse("speaker", SoundStatus::refused); });
  const std::size_t seen = run.lines.withoutLevels().size();
  for (int i = 0; i < 3; ++i) run.change(SoundChange::devices);
  EXPECT_TRUE(newEvents(run.lines, seen).empty());
  // Another output is another chance.
  run.m.server.setDefaultOutput("headphones");
  run.change(SoundChange::defaults);
  EXPECT_EQ(newEvents(run.lines, seen), std::vector<Event>{Event({{"source", "all"}, {"output", "headphones"}})});
}

// A write queue that falls behind (a disk that stalls) holds at most
// kMaxQueuedSeconds of each track; the rest is counted, made up for with
// silence when the queue catches up, and reported.
TEST(RecordingFlow, AWriteQueueThatFallsBehindHoldsBoundedAudioAndKeepsTheTime) {
  Running run("behind");
  std::promise<void> release;
  auto stalled = release.get_future().share();
  run.r.writeQueue->async([stalled] { stalled.wait(); });
  const int buffers = int(kMaxQueuedSeconds * 10) + 50;  // 5 s past the bound, in 0.1 s buffers
  for (int i = 0; i < buffers; ++i) run.m.server.deliver("mic", 4410, 0.25f);
  EXPECT_LE(run.r.micFlow.queuedMicroseconds.load(), std::int64_t(kMaxQueuedSeconds * 1e6));
  EXPECT_NEAR(double(run.r.micFlow.droppedMicroseconds.load()) / 1e6, 5.0, 0.11);
  release.set_value();
  run.drainWriteQueue();
  run.m.server.deliver("mic", 4410, 0.25f);  // the queue has caught up
  run.drainWriteQueue();
  EXPECT_EQ(run.r.micWriter->frames, std::int64_t(buffers + 1) * 4410) << "every second accounted for";
  bool reported = false;
  for (const auto& e : run.lines.snapshot())
    if (e.contains("error")) {
      EXPECT_EQ(e["error"], "write mic.m4a: writing fell behind; 5.0 s of audio lost, silence in its place");
      reported = true;
    }
  EXPECT_TRUE(reported);
}
